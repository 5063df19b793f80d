#include "write/patchencoder.h"

#include "write/ppfencoder.h"
#include "write/vcdiff.h"

namespace repack {

std::unique_ptr<PatchEncoder> makePatchEncoder(PatchFormat format, const FileHandle& source, std::uint64_t targetLength,
                                               const std::string& patchPath, PatchEncoder::Sink sink) {
  if (format == PatchFormat::Xdelta) return std::make_unique<VcdiffEncoder>(std::move(sink));
  if (targetLength != source.length()) refusePpfLengthChange(patchPath, source.length(), targetLength);
  return std::make_unique<PpfEncoder>(source, patchPath, std::move(sink));
}

}  // namespace repack
