// A VCDIFF delta (RFC 3284), written as the target is described from its
// first byte to its last: each stretch either the same as the source's
// bytes at the same offset or new. Every command that writes a patch
// changes bytes where they are (a put, a diff of two images that keep
// their sector addresses), so no stretch is ever looked for elsewhere.
//
// The delta is a header and target windows of at most kWindowTarget bytes
// each (xdelta3's decoder refuses windows past 16 MiB). A window's source
// segment spans its same stretches, so an unchanged stretch of any length
// is one COPY per window; new bytes are ADDs, but long runs of one byte
// (the zeros after a file that shrank, the padding after a moved one) are
// RUNs. Instructions use the default code table with their sizes written
// out (codes 0, 1 and 19, RFC 3284 5.6),
// addresses the VCD_SELF mode, nothing is compressed further, and each
// window carries the Adler-32 of its target as xdelta3 writes it
// (VCD_ADLER32 in the window indicator, the four bytes big-endian after
// the section lengths), so that its decoder checks every window, also
// that the patch is applied to the source it was made from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/bytes.h"
#include "write/patchencoder.h"

namespace repack {

class VcdiffEncoder : public PatchEncoder {
 public:
  static constexpr std::size_t kWindowTarget = 4 << 20;
  explicit VcdiffEncoder(Sink sink);  // writes the header
  // The next `length` bytes of the target, equal to the source's bytes at
  // the same offset (they go into the window's checksum).
  void same(const std::uint8_t* bytes, std::size_t length) override;
  // The next `length` bytes of the target, new (`original` is not needed).
  void changed(const std::uint8_t* original, const std::uint8_t* bytes, std::size_t length) override;
  void added(const std::uint8_t* bytes, std::size_t length) override;
  // Writes the last window.
  void finish() override;

 private:
  enum class Kind { None, Same, Added, Run };
  // For a run, `bytes` is unused and `runByte` the byte.
  void take(Kind kind, const std::uint8_t* bytes, std::size_t length, std::uint8_t runByte = 0);
  void endInstruction();
  void endWindow();

  Sink sink_;
  std::uint64_t windowStart_ = 0;  // target offset of the window's first byte
  std::size_t windowLength_ = 0;
  std::uint32_t checksum_;
  Bytes data_, instructions_, addresses_;
  // The instruction being gathered: its kind, where it starts in the window, its length.
  Kind kind_ = Kind::None;
  std::uint8_t runByte_ = 0;
  std::size_t instructionStart_ = 0, instructionLength_ = 0;
  // The source segment, from the window's first same stretch to the end of its last.
  bool hasSegment_ = false;
  std::size_t segmentStart_ = 0, segmentEnd_ = 0;  // in the window
};

}  // namespace repack
