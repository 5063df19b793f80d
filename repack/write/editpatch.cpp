#include "write/editpatch.h"

#include <algorithm>

#include "write/patchfile.h"
#include "write/vcdiff.h"

namespace repack {

namespace {

// The target's bytes from `from` to `to` that no region covers: the
// file's own, and zeros where the edit lengthens the file. `chunk` is the
// one buffer of the whole patch, reused so that a put of thousands of files
// does not allocate and clear one per region.
void encodeKept(const FileHandle& file, std::uint64_t from, std::uint64_t to, VcdiffEncoder& encoder, Bytes& chunk) {
  const std::uint64_t oldLength = file.length();
  for (std::uint64_t at = from; at < std::min(to, oldLength); at += chunk.size()) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), std::min(to, oldLength) - at));
    if (!file.readAt(at, chunk.data(), length)) throw Failure(Status::Damaged, file.path(), "ended early while being read");
    encoder.same(chunk.data(), length);
  }
  std::fill(chunk.begin(), chunk.end(), 0);
  for (std::uint64_t at = std::max(from, oldLength); at < to; at += chunk.size()) {
    encoder.added(chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), to - at)));
  }
}

}  // namespace

std::uint64_t writeEditPatch(const FileHandle& file, const FileEdit& edit, const std::string& patchPath, Status status) {
  PatchFile patch = PatchFile::create(patchPath, status, status);
  VcdiffEncoder encoder([&](const std::uint8_t* bytes, std::size_t length) { patch.append(bytes, length); });
  Bytes chunk(kChunkSize);
  std::uint64_t at = 0;
  for (const FileRegion& region : edit.regions) {
    encodeKept(file, at, std::min(region.offset, edit.newLength), encoder, chunk);
    region.source.forEachChunk([&](std::uint64_t, const std::uint8_t* bytes, std::size_t length) {
      encoder.added(bytes, length);
    });
    at = region.end();
  }
  encodeKept(file, at, edit.newLength, encoder, chunk);
  encoder.finish();
  patch.commit();
  return patch.length();
}

}  // namespace repack
