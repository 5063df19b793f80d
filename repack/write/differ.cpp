#include "write/differ.h"

#include <algorithm>
#include <cstring>

namespace repack {

namespace {

// Equal runs shorter than this cost more as a COPY (code, size, address)
// than as bytes of an ADD.
constexpr std::size_t kShortestCopy = 16;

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

}  // namespace

void Differ::compare(const std::uint8_t* original, const std::uint8_t* changed, std::size_t length) {
  if (std::memcmp(original, changed, length) == 0) return encoder_.same(changed, length);
  for (std::size_t at = 0; at < length;) {
    const std::size_t equal = equalPrefix(original + at, changed + at, length - at);
    if (equal >= kShortestCopy || at + equal == length) {
      encoder_.same(changed + at, equal);
    } else {
      replaced(original + at, changed + at, equal);
    }
    at += equal;
    const std::size_t different = lengthBeforeCopy(original + at, changed + at, length - at);
    replaced(original + at, changed + at, different);
    at += different;
  }
}

void Differ::replaced(const std::uint8_t* original, const std::uint8_t* bytes, std::size_t length) {
  encoder_.changed(original, bytes, length);
  newBytes_ += length;
}

void Differ::added(const std::uint8_t* changed, std::size_t length) {
  encoder_.added(changed, length);
  newBytes_ += length;
}

}  // namespace repack
