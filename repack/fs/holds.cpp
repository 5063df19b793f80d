#include "fs/holds.h"

namespace repack {

// Compares a chunk at a time, so that a large file is never held whole.
bool holdsData(const Image& image, const iso::Record& record, const Source& data,
               const std::function<void(std::uint64_t bytes)>& compared) {
  if (record.size != data.length() || !image.hasSectors(record.extent, record.sectors())) return false;
  bool same = true;
  image.forEachChunk(std::uint64_t{record.extent} * kSectorSize, record.size,
                     [&](std::uint64_t at, const std::uint8_t* bytes, std::size_t length) {
                       if (!same) return;
                       same = data.sameAs(at, bytes, length);
                       if (compared) compared(length);
                     });
  return same;
}

}  // namespace repack
