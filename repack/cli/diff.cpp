#include "cli/diff.h"

#include <algorithm>
#include <cstring>

#include "base/chunk.h"
#include "platform/io.h"
#include "write/patchfile.h"
#include "write/vcdiff.h"

namespace repack {

namespace {

// Equal runs shorter than this cost more as a COPY (code, size, address)
// than as bytes of an ADD.
constexpr std::size_t kShortestCopy = 16;

FileHandle openInput(const std::string& path) {
  FileHandle file = openFile(path, O_RDONLY | O_NONBLOCK, Status::Damaged);
  if (!file.statInfo(Status::Damaged).regular) throw Failure(Status::Damaged, path, "not a regular file");
  return file;
}

void readChunk(const FileHandle& file, std::uint64_t at, std::uint8_t* out, std::size_t length) {
  if (!file.readAt(at, out, length, Status::Other)) throw Failure(Status::Other, file.path(), "shrank while being read");
}

// How many bytes from the start are the same in both, a word at a time.
std::size_t equalPrefix(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
  std::size_t at = 0;
  for (std::uint64_t x, y; at + 8 <= length; at += 8) {
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    if (x != y) break;
  }
  while (at < length && a[at] == b[at]) ++at;
  return at;
}

// How many bytes from the start come before an equal run worth a COPY
// (or the end).
std::size_t lengthBeforeCopy(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
  for (std::size_t at = 0; at < length; ++at) {
    if (a[at] == b[at] && std::memcmp(a + at, b + at, std::min(kShortestCopy, length - at)) == 0) return at;
  }
  return length;
}

class Differ {
 public:
  explicit Differ(VcdiffEncoder& encoder) : encoder_(encoder) {}

  // Bytes of both files at the same offset.
  void compare(const std::uint8_t* original, const std::uint8_t* changed, std::size_t length) {
    if (std::memcmp(original, changed, length) == 0) return encoder_.same(changed, length);
    for (std::size_t at = 0; at < length;) {
      const std::size_t equal = equalPrefix(original + at, changed + at, length - at);
      if (equal >= kShortestCopy || at + equal == length) {
        encoder_.same(changed + at, equal);
      } else {
        added(changed + at, equal);
      }
      at += equal;
      const std::size_t different = lengthBeforeCopy(original + at, changed + at, length - at);
      added(changed + at, different);
      at += different;
    }
  }

  void added(const std::uint8_t* changed, std::size_t length) {
    encoder_.added(changed, length);
    newBytes_ += length;
  }

  std::uint64_t newBytes() const { return newBytes_; }

 private:
  VcdiffEncoder& encoder_;
  std::uint64_t newBytes_ = 0;
};

}  // namespace

DiffTotals writeDiff(const std::string& original, const std::string& changed, const std::string& patchPath) {
  const FileHandle from = openInput(original);
  const FileHandle to = openInput(changed);
  PatchFile patch = PatchFile::create(patchPath, Status::HostFile, Status::Other);
  VcdiffEncoder encoder([&](const std::uint8_t* bytes, std::size_t length) { patch.append(bytes, length); });
  Differ differ(encoder);
  const std::uint64_t fromLength = from.length(), toLength = to.length();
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
  patch.commit();
  return DiffTotals{differ.newBytes(), patch.length()};
}

}  // namespace repack
