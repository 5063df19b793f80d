#include "write/vcdiff.h"

#include <algorithm>
#include <cstring>

#include "base/adler32.h"

namespace repack {

namespace {

// RFC 3284 4.1 and 4.2, with xdelta3's checksum bit.
constexpr std::uint8_t kHeader[] = {0xd6, 0xc3, 0xc4, 0x00, 0x00};  // "VCD" with high bits, version 0, no options
constexpr std::uint8_t kWindowFromSource = 0x01;                   // VCD_SOURCE
constexpr std::uint8_t kWindowChecksum = 0x04;                     // VCD_ADLER32
// Default code table entries whose size follows the code (RFC 3284 5.6).
constexpr std::uint8_t kRunSizeFollows = 0;
constexpr std::uint8_t kAddSizeFollows = 1;
constexpr std::uint8_t kCopySelfSizeFollows = 19;

// Runs are looked for a block at a time: one of 2 * kRunBlock bytes or
// more always covers a whole block. Shorter runs cost about what a RUN's
// code, size and byte do.
constexpr std::size_t kRunBlock = 16;
constexpr std::size_t kShortestRun = 2 * kRunBlock;

// RFC 3284 2: base 128, most significant digit first, the top bit set on
// all but the last.
void putInteger(Bytes& out, std::uint64_t value) {
  std::uint8_t digits[10];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<std::uint8_t>(value & 0x7f);
    value >>= 7;
  } while (value != 0);
  while (count > 1) out.push_back(digits[--count] | 0x80);
  out.push_back(digits[0]);
}

std::size_t integerSize(std::uint64_t value) {
  std::size_t size = 1;
  while (value >>= 7) ++size;
  return size;
}

}  // namespace

VcdiffEncoder::VcdiffEncoder(Sink sink) : sink_(std::move(sink)), checksum_(kAdler32Start) {
  sink_(kHeader, sizeof kHeader);
}

void VcdiffEncoder::same(const std::uint8_t* bytes, std::size_t length) {
  take(Kind::Copy, bytes, length, 0, windowStart_ + windowLength_);
}

void VcdiffEncoder::moved(std::uint64_t sourceOffset, const std::uint8_t* bytes, std::size_t length) {
  take(Kind::Copy, bytes, length, 0, sourceOffset);
}

void VcdiffEncoder::changed(const std::uint8_t*, const std::uint8_t* bytes, std::size_t length) { added(bytes, length); }

// Each block of one byte repeated is widened to the whole run; a run long
// enough, or one that goes on from the run before, is taken as a RUN.
void VcdiffEncoder::added(const std::uint8_t* bytes, std::size_t length) {
  std::size_t taken = 0;
  for (std::size_t block = 0; block + kRunBlock <= length;) {
    const std::uint8_t value = bytes[block];
    if (std::memcmp(bytes + block, bytes + block + 1, kRunBlock - 1) != 0) {
      block += kRunBlock;
      continue;
    }
    std::size_t start = block, end = block + kRunBlock;
    while (start > taken && bytes[start - 1] == value) --start;
    while (end < length && bytes[end] == value) ++end;
    const bool goesOn = start == 0 && kind_ == Kind::Run && runByte_ == value;
    if (end - start >= kShortestRun || goesOn) {
      take(Kind::Added, bytes + taken, start - taken);
      take(Kind::Run, nullptr, end - start, value);
      taken = end;
    }
    block = (end + kRunBlock - 1) / kRunBlock * kRunBlock;
  }
  take(Kind::Added, bytes + taken, length - taken);
}

// Splits the stretch at window ends; consecutive stretches of one kind
// (copies: from consecutive source bytes) make one instruction.
void VcdiffEncoder::take(Kind kind, const std::uint8_t* bytes, std::size_t length, std::uint8_t runByte,
                         std::uint64_t copyFrom) {
  while (length > 0) {
    const bool goesOn = kind == kind_ && runByte == runByte_ && (kind != Kind::Copy || copyFrom_ + instructionLength_ == copyFrom);
    if (!goesOn) {
      endInstruction();
      if (kind == Kind::Copy && !segmentTakes(copyFrom, kWindowTarget - windowLength_)) endWindow();
      kind_ = kind;
      runByte_ = runByte;
      copyFrom_ = copyFrom;
    }
    const std::size_t part = std::min(length, kWindowTarget - windowLength_);
    if (kind == Kind::Run) {
      checksum_ = adler32Repeated(checksum_, runByte, part);
    } else {
      checksum_ = adler32(checksum_, bytes, part);
      if (kind == Kind::Added) data_.insert(data_.end(), bytes, bytes + part);
      bytes += part;
    }
    instructionLength_ += part;
    windowLength_ += part;
    copyFrom += part;
    length -= part;
    if (windowLength_ == kWindowTarget) endWindow();
  }
}

bool VcdiffEncoder::segmentTakes(std::uint64_t copyFrom, std::uint64_t length) const {
  if (copies_.empty()) return true;
  return std::max(segmentEnd_, copyFrom + length) - std::min(segmentStart_, copyFrom) <= kLargestSegment;
}

void VcdiffEncoder::endInstruction() {
  if (kind_ == Kind::Added) {
    instructions_.push_back(kAddSizeFollows);
    putInteger(instructions_, instructionLength_);
  } else if (kind_ == Kind::Run) {
    instructions_.push_back(kRunSizeFollows);
    putInteger(instructions_, instructionLength_);
    data_.push_back(runByte_);
  } else if (kind_ == Kind::Copy) {
    segmentStart_ = copies_.empty() ? copyFrom_ : std::min(segmentStart_, copyFrom_);
    segmentEnd_ = copies_.empty() ? copyFrom_ + instructionLength_ : std::max(segmentEnd_, copyFrom_ + instructionLength_);
    copies_.push_back(copyFrom_);
    instructions_.push_back(kCopySelfSizeFollows);
    putInteger(instructions_, instructionLength_);
  }
  kind_ = Kind::None;
  instructionLength_ = 0;
}

// RFC 3284 4.2 and 4.3.
void VcdiffEncoder::endWindow() {
  endInstruction();
  // The segment is known now: each copy's address is its offset in it.
  for (const std::uint64_t copy : copies_) putInteger(addresses_, copy - segmentStart_);
  const bool hasSegment = !copies_.empty();
  Bytes head;
  head.push_back(static_cast<std::uint8_t>(kWindowChecksum | (hasSegment ? kWindowFromSource : 0)));
  if (hasSegment) {
    putInteger(head, segmentEnd_ - segmentStart_);
    putInteger(head, segmentStart_);
  }
  const std::size_t deltaLength = 1 + integerSize(windowLength_) + integerSize(data_.size()) +
                                  integerSize(instructions_.size()) + integerSize(addresses_.size()) + 4 +
                                  data_.size() + instructions_.size() + addresses_.size();
  putInteger(head, deltaLength);
  putInteger(head, windowLength_);
  head.push_back(0);  // delta indicator: no section compressed
  putInteger(head, data_.size());
  putInteger(head, instructions_.size());
  putInteger(head, addresses_.size());
  for (int shift = 24; shift >= 0; shift -= 8) head.push_back(static_cast<std::uint8_t>(checksum_ >> shift));
  sink_(head.data(), head.size());
  sink_(data_.data(), data_.size());
  sink_(instructions_.data(), instructions_.size());
  sink_(addresses_.data(), addresses_.size());

  windowStart_ += windowLength_;
  windowLength_ = 0;
  checksum_ = kAdler32Start;
  data_.clear();
  instructions_.clear();
  addresses_.clear();
  copies_.clear();
}

// An empty target still gets one window, as xdelta3's decoder wants one.
void VcdiffEncoder::finish() {
  if (windowLength_ > 0 || windowStart_ == 0) endWindow();
}

}  // namespace repack
