// The one compare that makes a patch small: the bytes a file will hold
// against the bytes it holds at the same offsets, equal stretches worth a
// COPY told to the encoder as the same, the rest as new. diff compares two
// files so, put --patch each region of its edit with the image's bytes
// under it, so that a file that keeps its place costs only what changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "write/patchencoder.h"

namespace repack {

class Differ {
 public:
  explicit Differ(PatchEncoder& encoder) : encoder_(encoder) {}

  // The next `length` bytes of the target, and the source's at the same offsets.
  void compare(const std::uint8_t* original, const std::uint8_t* changed, std::size_t length);
  // The next `length` bytes of the target, where the source has none.
  void added(const std::uint8_t* changed, std::size_t length);

  std::uint64_t newBytes() const { return newBytes_; }

 private:
  void replaced(const std::uint8_t* original, const std::uint8_t* bytes, std::size_t length);

  PatchEncoder& encoder_;
  std::uint64_t newBytes_ = 0;
};

}  // namespace repack
