#include "cli/diff.h"

#include <algorithm>
#include <memory>

#include "base/chunk.h"
#include "platform/io.h"
#include "write/differ.h"
#include "write/ownednames.h"
#include "write/patchfile.h"

namespace repack {

namespace {

FileHandle openInput(const std::string& path) {
  FileHandle file = openFile(path, O_RDONLY | O_NONBLOCK, Status::Damaged);
  if (!file.statInfo(Status::Damaged).regular) throw Failure(Status::Damaged, path, "not a regular file");
  return file;
}

void readChunk(const FileHandle& file, std::uint64_t at, std::uint8_t* out, std::size_t length) {
  if (!file.readAt(at, out, length, Status::Other)) throw Failure(Status::Other, file.path(), "shrank while being read");
}

}  // namespace

DiffTotals writeDiff(const std::string& original, const std::string& changed, const std::string& patchPath, PatchFormat format) {
  refuseOwnedName(patchPath, {original, changed}, Status::HostFile);
  const FileHandle from = openInput(original);
  const FileHandle to = openInput(changed);
  PatchFile patch = PatchFile::create(patchPath, Status::HostFile, Status::Other);
  const std::uint64_t fromLength = from.length(), toLength = to.length();
  const std::unique_ptr<PatchEncoder> encoding = makePatchEncoder(
      format, from, toLength, patchPath, [&](const std::uint8_t* bytes, std::size_t length) { patch.append(bytes, length); });
  PatchEncoder& encoder = *encoding;
  Differ differ(encoder);
  Bytes fromChunk(kChunkSize), toChunk(kChunkSize);
  for (std::uint64_t at = 0; at < toLength;) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, toLength - at));
    readChunk(to, at, toChunk.data(), length);
    // The part the original has too is compared; the rest is new.
    const std::size_t common = static_cast<std::size_t>(std::min<std::uint64_t>(length, fromLength > at ? fromLength - at : 0));
    readChunk(from, at, fromChunk.data(), common);
    differ.compare(fromChunk.data(), toChunk.data(), common);
    differ.added(toChunk.data() + common, length - common);
    at += length;
  }
  encoder.finish();
  std::string warning = patch.commit();
  return DiffTotals{differ.newBytes(), patch.length(), std::move(warning)};
}

}  // namespace repack
