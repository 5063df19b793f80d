#include "write/editpatch.h"

#include <algorithm>

#include "write/fileread.h"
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
  if (from < oldLength) {
    forEachFileChunk(
        file, from, std::min(to, oldLength) - from, Status::Damaged,
        [&](std::uint64_t, const std::uint8_t* bytes, std::size_t length) { encoder.same(bytes, length); }, chunk.data(),
        chunk.size());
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
