// A VCDIFF delta (RFC 3284), written as the target is described from its
// first byte to its last: each stretch either the same as the source's
// bytes at the same offset, new, or moved: the source's bytes from another
// offset, told by the caller (the tracks a growing data track shifts
// later). Nothing is looked for elsewhere: every command that writes a
// patch changes bytes where they are or knows where they moved from.
//
// The delta is a header and target windows of at most kWindowTarget bytes
// each (xdelta3's decoder refuses windows past 16 MiB). A window's source
// segment spans the bytes its COPYs take, so an unchanged or moved stretch
// of any length is one COPY per window; a COPY whose source would stretch
// the segment past kLargestSegment starts a new window, so that a decoder
// holds little of the source at once. New bytes are ADDs, but long runs
// of one byte (the zeros after a file that shrank, the padding after a
// moved one) are RUNs. Instructions use the default code table with their
// sizes written out (codes 0, 1 and 19, RFC 3284 5.6),
// addresses the VCD_SELF mode, nothing is compressed further, and each
// window carries the Adler-32 of its target as xdelta3 writes it
// (VCD_ADLER32 in the window indicator, the four bytes big-endian after
// the section lengths), so that its decoder checks every window, also
// that the patch is applied to the source it was made from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/bytes.h"
#include "write/patchencoder.h"

namespace repack {

class VcdiffEncoder : public PatchEncoder {
 public:
  static constexpr std::size_t kWindowTarget = 4 << 20;
  static constexpr std::uint64_t kLargestSegment = 2 * kWindowTarget;
  explicit VcdiffEncoder(Sink sink);  // writes the header
  // The next `length` bytes of the target, equal to the source's bytes at
  // the same offset (they go into the window's checksum).
  void same(const std::uint8_t* bytes, std::size_t length) override;
  // The next `length` bytes of the target, new (`original` is not needed).
  void changed(const std::uint8_t* original, const std::uint8_t* bytes, std::size_t length) override;
  void added(const std::uint8_t* bytes, std::size_t length) override;
  void moved(std::uint64_t sourceOffset, const std::uint8_t* bytes, std::size_t length) override;
  // Writes the last window.
  void finish() override;

 private:
  enum class Kind { None, Copy, Added, Run };
  // For a run, `bytes` is unused and `runByte` the byte; for a copy,
  // `copyFrom` is the source offset of its first byte.
  void take(Kind kind, const std::uint8_t* bytes, std::size_t length, std::uint8_t runByte = 0, std::uint64_t copyFrom = 0);
  // Whether the segment still spans at most kLargestSegment with `length`
  // more source bytes from `copyFrom` on.
  bool segmentTakes(std::uint64_t copyFrom, std::uint64_t length) const;
  void endInstruction();
  void endWindow();

  Sink sink_;
  std::uint64_t windowStart_ = 0;  // target offset of the window's first byte
  std::size_t windowLength_ = 0;
  std::uint32_t checksum_;
  Bytes data_, instructions_, addresses_;
  // The instruction being gathered: its kind, its length, and for a copy its source offset.
  Kind kind_ = Kind::None;
  std::uint8_t runByte_ = 0;
  std::size_t instructionLength_ = 0;
  std::uint64_t copyFrom_ = 0;
  // The window's copies' source offsets, and the segment they span.
  std::vector<std::uint64_t> copies_;
  std::uint64_t segmentStart_ = 0, segmentEnd_ = 0;
};

}  // namespace repack
