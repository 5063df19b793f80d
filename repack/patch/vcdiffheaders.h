// The headers of a VCDIFF delta (RFC 3284 4.1, 4.2) and the integers
// they are written in, read through a cursor over the patch. Shared by
// describeVcdiff and the decoder, so both read a delta the same way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "patch/codetable.h"
#include "patch/patchinput.h"

namespace repack {

// Header indicator (4.1).
constexpr std::uint8_t kVcdSecondary = 0x01, kVcdCodeTable = 0x02, kVcdAppHeader = 0x04;
// Window indicator (4.2); VCD_ADLER32 is xdelta3's.
constexpr std::uint8_t kVcdSource = 0x01, kVcdTarget = 0x02, kVcdAdler32 = 0x04;
// Delta indicator (4.3): which sections are compressed further.
constexpr std::uint8_t kVcdDataComp = 0x01, kVcdInstComp = 0x02, kVcdAddrComp = 0x04;

// RFC 3284 2: base-128 digits, most significant first, every digit but
// the last with its high bit set. `next` gives the next byte.
template <typename NextByte>
std::uint64_t readVcdiffInteger(NextByte next, const char* what) {
  std::uint64_t value = 0;
  for (int digits = 0; digits < 10; ++digits) {
    const std::uint8_t byte = next();
    if (value > (UINT64_MAX >> 7)) break;
    value = value << 7 | (byte & 0x7F);
    if ((byte & 0x80) == 0) return value;
  }
  throw PatchDamage(std::string(what) + " is too large a number");
}

// Reads the patch forward from a position, a few KiB at a time.
class PatchCursor {
 public:
  PatchCursor(const PatchInput& patch, std::uint64_t position) : patch_(patch), position_(position) {}
  std::uint8_t byte(const char* what);
  std::uint64_t integer(const char* what) {
    return readVcdiffInteger([&] { return byte(what); }, what);
  }
  void skip(std::uint64_t length, const char* what);
  std::uint64_t position() const { return position_; }
  bool atEnd() const { return position_ >= patch_.size(); }

 private:
  const PatchInput& patch_;
  std::uint64_t position_;
  std::array<std::uint8_t, 4096> buffer_{};
  std::uint64_t bufferStart_ = 0;
  std::size_t bufferLength_ = 0;
};

struct DeltaHeader {
  std::optional<std::uint8_t> secondaryId;
  std::optional<std::string> sourceName;
  const CodeTable* codeTable = nullptr;
  std::uint64_t windowsStart = 0;  // patch offset of the first window
};

// Reads the delta's header; throws PatchDamage, or PatchUnsupported for a
// code table of the application's own.
DeltaHeader readDeltaHeader(const PatchInput& patch);

struct WindowHeader {
  std::uint64_t number = 0;     // from 0
  std::uint64_t position = 0;   // patch offset of its indicator
  std::uint8_t indicator = 0;
  std::uint64_t segmentLength = 0, segmentOffset = 0;
  std::uint64_t targetLength = 0;
  std::uint8_t deltaIndicator = 0;
  std::array<std::uint64_t, 3> sectionLengths{};  // data, instructions, addresses
  std::optional<std::uint32_t> adler32;
  std::uint64_t sectionsStart = 0;  // patch offset of the data section
  std::uint64_t end() const { return sectionsStart + sectionLengths[0] + sectionLengths[1] + sectionLengths[2]; }
};

// Reads the window header at the cursor, of a window whose target starts
// at `targetStart`, and leaves the cursor after its sections.
WindowHeader readWindowHeader(PatchCursor& cursor, const DeltaHeader& delta, std::uint64_t number,
                              std::uint64_t targetStart);

// The sizes the window's sections have once decompressed: a compressed
// section starts with its size.
std::array<std::uint64_t, 3> decodedSectionSizes(const PatchInput& patch, const WindowHeader& window);

// What decoding the window holds in memory at once: its sections as read
// and decompressed, its target, and the previous window's target where
// it copies from that.
std::uint64_t windowMemory(const WindowHeader& window, const std::array<std::uint64_t, 3>& decodedSizes,
                           std::uint64_t previousTargetLength);

// Throws PatchUnsupported when windowMemory is past kWindowMemoryLimit.
void checkWindowMemory(const WindowHeader& window, std::uint64_t memory);

// Throws PatchUnsupported when a VCD_TARGET window's segment is not inside
// the window before it, the only target the decoder keeps.
void checkTargetSegment(const WindowHeader& window, std::uint64_t previousStart, std::uint64_t previousLength);

// "window N at byte P of the patch: " for messages.
std::string windowPlace(const WindowHeader& window);

}  // namespace repack
