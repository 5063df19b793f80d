#include "patch/vcdiffdecoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "base/adler32.h"
#include "patch/secondary.h"
#include "patch/vcdiffheaders.h"

namespace repack {
namespace {

// Memory that grows to the largest size asked of it, left uninitialised:
// every byte of a target window is written before it is read.
class GrowingBuffer {
 public:
  std::uint8_t* reserve(std::size_t size) {
    if (size > capacity_) {
      memory_.reset();
      memory_.reset(new std::uint8_t[size]);
      capacity_ = size;
    }
    return memory_.get();
  }
  std::uint8_t* data() { return memory_.get(); }
  void release() {
    memory_.reset();
    capacity_ = 0;
  }

 private:
  std::unique_ptr<std::uint8_t[]> memory_;
  std::size_t capacity_ = 0;
};

// The source's bytes through a few blocks kept in memory, so that short
// copies near each other cost no read each.
class SourceReader {
 public:
  explicit SourceReader(PatchSource& source) : source_(source), size_(source.size()) {}
  std::uint64_t size() const { return size_; }
  void read(std::uint64_t offset, std::uint8_t* out, std::size_t length);

 private:
  static constexpr std::size_t kBlock = 64 << 10;
  static constexpr std::size_t kSlots = 16;
  struct Slot {
    std::uint64_t block = UINT64_MAX;
    std::unique_ptr<std::uint8_t[]> bytes;
  };
  const std::uint8_t* blockAt(std::uint64_t block);

  PatchSource& source_;
  std::uint64_t size_;
  std::array<Slot, kSlots> slots_;
};

void SourceReader::read(std::uint64_t offset, std::uint8_t* out, std::size_t length) {
  if (length >= kBlock) {
    source_.read(offset, out, length);
    return;
  }
  while (length != 0) {
    const std::uint64_t block = offset / kBlock;
    const std::size_t inBlock = static_cast<std::size_t>(offset % kBlock);
    const std::size_t take = std::min(length, kBlock - inBlock);
    std::memcpy(out, blockAt(block) + inBlock, take);
    offset += take;
    out += take;
    length -= take;
  }
}

const std::uint8_t* SourceReader::blockAt(std::uint64_t block) {
  Slot& slot = slots_[block % kSlots];
  if (slot.block != block) {
    if (!slot.bytes) slot.bytes.reset(new std::uint8_t[kBlock]);
    const std::uint64_t start = block * kBlock;
    slot.block = UINT64_MAX;
    source_.read(start, slot.bytes.get(), static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size_ - start)));
    slot.block = block;
  }
  return slot.bytes.get();
}

constexpr const char* kSectionNames[3] = {"data", "instruction", "address"};

// A section of the window in memory, read from its front.
struct Section {
  const std::uint8_t* at = nullptr;
  const std::uint8_t* end = nullptr;
  std::size_t left() const { return static_cast<std::size_t>(end - at); }
};

// RFC 3284 5.1-5.3: the near and same caches, reset for every window.
class AddressCache {
 public:
  explicit AddressCache(const CodeTable& table)
      : near_(table.nearSize), same_(table.sameSize * 256), sameStart_(2 + table.nearSize) {}
  void reset() {
    std::fill(near_.begin(), near_.end(), 0);
    std::fill(same_.begin(), same_.end(), 0);
    nextNear_ = 0;
  }
  // The address of a COPY in `mode` at `here`, read from `addresses`;
  // nothing when the section has too few bytes or the mode is unknown.
  std::optional<std::uint64_t> decode(unsigned mode, std::uint64_t here, Section& addresses);

 private:
  void remember(std::uint64_t address) {
    if (!near_.empty()) {
      near_[nextNear_] = address;
      nextNear_ = (nextNear_ + 1) % near_.size();
    }
    if (!same_.empty()) same_[address % same_.size()] = address;
  }
  std::vector<std::uint64_t> near_, same_;
  std::size_t nextNear_ = 0;
  unsigned sameStart_;
};

std::optional<std::uint64_t> AddressCache::decode(unsigned mode, std::uint64_t here, Section& addresses) {
  std::uint64_t address;
  if (mode < sameStart_) {
    bool ended = false;
    const std::uint64_t value = readVcdiffInteger(
        [&]() -> std::uint8_t {
          if (addresses.at == addresses.end) {
            ended = true;
            return 0;
          }
          return *addresses.at++;
        },
        "a COPY's address");
    if (ended) return std::nullopt;
    if (mode == 0) {
      address = value;  // VCD_SELF
    } else if (mode == 1) {
      if (value > here) return UINT64_MAX;  // VCD_HERE before the start: caught as past `here`
      address = here - value;
    } else {
      address = near_[mode - 2] + value;
      if (address < value) return UINT64_MAX;
    }
  } else {
    const unsigned sameMode = mode - sameStart_;
    if (sameMode * 256 >= same_.size() || addresses.at == addresses.end) return std::nullopt;
    address = same_[sameMode * 256 + *addresses.at++];
  }
  remember(address);
  return address;
}

// Decodes the delta window by window.
class VcdiffDecoder {
 public:
  VcdiffDecoder(const PatchInput& patch, PatchSource& source, TargetSink& sink)
      : patch_(patch), delta_(readDeltaHeader(patch)), source_(source), sink_(sink), cache_(*delta_.codeTable) {}
  VcdiffResult run();

 private:
  void decodeWindow(const WindowHeader& window);
  void readSections(const WindowHeader& window, const std::array<std::uint64_t, 3>& decodedSizes);
  const std::uint8_t* segment(const WindowHeader& window);
  void runInstructions(const WindowHeader& window, const std::uint8_t* segment, std::uint8_t* target);
  void copy(const WindowHeader& window, const std::uint8_t* segment, std::uint64_t address, std::uint64_t here,
            std::uint64_t size, std::uint8_t* target);
  void checkAdler32(const WindowHeader& window, const std::uint8_t* target);
  [[noreturn]] void damage(const WindowHeader& window, const std::string& what) const {
    throw PatchDamage(windowPlace(window) + what);
  }

  const PatchInput& patch_;
  DeltaHeader delta_;
  SourceReader source_;
  TargetSink& sink_;
  AddressCache cache_;
  std::array<std::unique_ptr<SecondaryDecoder>, 3> secondaries_;
  GrowingBuffer read_;                     // the window's three sections as in the patch
  std::array<GrowingBuffer, 3> decoded_;   // those that were compressed, decompressed
  std::array<Section, 3> sections_;        // data, instructions, addresses
  GrowingBuffer target_, previous_;        // this window's target and the one before
  std::uint64_t previousStart_ = 0, previousLength_ = 0;
  std::uint64_t targetPosition_ = 0;
  VcdiffResult result_;
  bool copiedFromSource_ = false;
};

VcdiffResult VcdiffDecoder::run() {
  result_.sourceName = delta_.sourceName;
  PatchCursor cursor(patch_, delta_.windowsStart);
  bool everyWindowChecked = true;
  std::uint64_t number = 0;
  for (; !cursor.atEnd(); ++number) {
    const WindowHeader window = readWindowHeader(cursor, delta_, number, targetPosition_);
    everyWindowChecked = everyWindowChecked && window.adler32;
    decodeWindow(window);
  }
  result_.targetSize = targetPosition_;
  result_.everyWindowChecked = everyWindowChecked && number != 0;
  return result_;
}

void VcdiffDecoder::decodeWindow(const WindowHeader& window) {
  const std::array<std::uint64_t, 3> decodedSizes = decodedSectionSizes(patch_, window);
  checkWindowMemory(window, windowMemory(window, decodedSizes, previousLength_));
  readSections(window, decodedSizes);
  if (!(window.indicator & kVcdTarget)) std::swap(target_, previous_);  // reuse the last window's memory
  const std::uint8_t* copied = segment(window);
  std::uint8_t* target = target_.reserve(static_cast<std::size_t>(window.targetLength));
  copiedFromSource_ = false;
  runInstructions(window, copied, target);
  checkAdler32(window, target);
  if (window.targetLength != 0) sink_.write(targetPosition_, target, static_cast<std::size_t>(window.targetLength));
  std::swap(target_, previous_);
  previousStart_ = targetPosition_;
  previousLength_ = window.targetLength;
  targetPosition_ += window.targetLength;
}

void VcdiffDecoder::readSections(const WindowHeader& window, const std::array<std::uint64_t, 3>& decodedSizes) {
  const std::uint64_t total = window.end() - window.sectionsStart;
  std::uint8_t* bytes = read_.reserve(static_cast<std::size_t>(total));
  patch_.read(window.sectionsStart, bytes, static_cast<std::size_t>(total), "a window's sections");
  for (int kind = 0; kind < 3; ++kind) {
    Section& section = sections_[kind];
    section = {bytes, bytes + window.sectionLengths[kind]};
    bytes += window.sectionLengths[kind];
    if (!(window.deltaIndicator & (1u << kind))) continue;
    while (*section.at++ & 0x80) {
    }  // the decoded size, which decodedSectionSizes read
    auto& decoder = secondaries_[kind];
    if (!decoder) decoder = makeSecondaryDecoder(*delta_.secondaryId);
    const std::size_t size = static_cast<std::size_t>(decodedSizes[kind]);
    std::uint8_t* out = decoded_[kind].reserve(size);
    try {
      decoder->decode(section.at, section.left(), out, size);
    } catch (const PatchDamage& e) {
      damage(window, std::string("its ") + kSectionNames[kind] + " section: " + e.what());
    }
    section = {out, out + size};
  }
}

// Where the window's COPY addresses below its segment length point: the
// previous target window for VCD_TARGET, nothing for VCD_SOURCE (read on
// demand) or no segment.
const std::uint8_t* VcdiffDecoder::segment(const WindowHeader& window) {
  if (!(window.indicator & kVcdTarget)) {
    previous_.release();
    previousLength_ = 0;
    return nullptr;
  }
  checkTargetSegment(window, previousStart_, previousLength_);
  return previous_.data() + (window.segmentOffset - previousStart_);
}

void VcdiffDecoder::runInstructions(const WindowHeader& window, const std::uint8_t* segment, std::uint8_t* target) {
  const CodeTable& table = *delta_.codeTable;
  Section& data = sections_[0];
  Section& instructions = sections_[1];
  Section& addresses = sections_[2];
  cache_.reset();
  const std::uint64_t segmentLength = window.segmentLength;
  const std::uint64_t end = segmentLength + window.targetLength;
  if (end < segmentLength) damage(window, "its segment and target are too long together");
  std::uint64_t here = segmentLength;
  while (instructions.at != instructions.end) {
    for (const CodedInstruction& instruction : table.codes[*instructions.at++]) {
      if (instruction.type == InstructionType::NoOp) continue;
      std::uint64_t size = instruction.size;
      if (size == 0) {
        size = readVcdiffInteger(
            [&] {
              if (instructions.at == instructions.end) damage(window, "its instruction section ends inside a size");
              return *instructions.at++;
            },
            "an instruction's size");
      }
      if (size > end - here) damage(window, "an instruction reaches past the window's target");
      std::uint8_t* out = target + (here - segmentLength);
      switch (instruction.type) {
        case InstructionType::Add:
          if (size > data.left()) damage(window, "an ADD reaches past the data section");
          std::memcpy(out, data.at, static_cast<std::size_t>(size));
          data.at += size;
          break;
        case InstructionType::Run:
          if (data.left() == 0) damage(window, "a RUN reaches past the data section");
          std::memset(out, *data.at++, static_cast<std::size_t>(size));
          break;
        default: {
          const std::optional<std::uint64_t> address = cache_.decode(instruction.mode, here, addresses);
          if (!address) damage(window, "a COPY's address reaches past the address section");
          copy(window, segment, *address, here, size, target);
        }
      }
      here += size;
    }
  }
  if (here != end) damage(window, "its instructions make " + std::to_string(here - segmentLength) +
                                      " bytes of a target of " + std::to_string(window.targetLength));
  if (data.at != data.end) damage(window, "its data section holds more than its instructions use");
  if (addresses.at != addresses.end) damage(window, "its address section holds more than its instructions use");
}

void VcdiffDecoder::copy(const WindowHeader& window, const std::uint8_t* segment, std::uint64_t address,
                         std::uint64_t here, std::uint64_t size, std::uint8_t* target) {
  if (address >= here) damage(window, "a COPY reads from bytes not yet decoded");
  std::uint8_t* out = target + (here - window.segmentLength);
  const std::size_t length = static_cast<std::size_t>(size);
  if (address < window.segmentLength) {
    if (size > window.segmentLength - address) damage(window, "a COPY crosses the end of its segment");
    if (segment) {
      std::memcpy(out, segment + address, length);
      return;
    }
    const std::uint64_t from = window.segmentOffset + address;
    if (from + size > source_.size()) {
      throw SourceMismatch(windowPlace(window) + "a COPY reads source bytes " + std::to_string(from) + " to " +
                           std::to_string(from + size) + ", past the source's end at " +
                           std::to_string(source_.size()));
    }
    source_.read(from, out, length);
    result_.sourceReadEnd = std::max(result_.sourceReadEnd, from + size);
    copiedFromSource_ = true;
    return;
  }
  // From earlier in this window's target, possibly overlapping what it
  // writes: a copy from `distance` bytes back repeats them.
  const std::uint8_t* from = target + (address - window.segmentLength);
  const std::size_t distance = static_cast<std::size_t>(here - address);
  for (std::size_t done = 0; done < length;) {
    const std::size_t take = std::min(distance, length - done);
    std::memcpy(out + done, from + done, take);
    done += take;
  }
}

void VcdiffDecoder::checkAdler32(const WindowHeader& window, const std::uint8_t* target) {
  if (!window.adler32) return;
  const std::uint32_t sum = adler32(kAdler32Start, target, static_cast<std::size_t>(window.targetLength));
  if (sum == *window.adler32) return;
  const std::string what = "its target's Adler-32 differs from the patch's (target bytes " +
                           std::to_string(targetPosition_) + " to " +
                           std::to_string(targetPosition_ + window.targetLength) + ")";
  if (copiedFromSource_) throw SourceMismatch(windowPlace(window) + what);
  damage(window, what);
}

}  // namespace

VcdiffDescription describeVcdiff(const PatchInput& patch) {
  const DeltaHeader delta = readDeltaHeader(patch);
  VcdiffDescription description;
  description.sourceName = delta.sourceName;
  description.everyWindowChecked = true;
  PatchCursor cursor(patch, delta.windowsStart);
  std::uint64_t previousLength = 0;
  for (std::uint64_t number = 0; !cursor.atEnd(); ++number) {
    if (number == kMostWindows) {
      throw PatchUnsupported("it has more than " + std::to_string(kMostWindows) + " windows, more than this tool reads");
    }
    const WindowHeader window = readWindowHeader(cursor, delta, number, description.targetSize);
    checkTargetSegment(window, description.targetSize - previousLength, previousLength);
    const std::uint64_t memory = windowMemory(window, decodedSectionSizes(patch, window), previousLength);
    checkWindowMemory(window, memory);
    description.largestWindowMemory = std::max(description.largestWindowMemory, memory);
    VcdiffWindow described;
    described.targetOffset = description.targetSize;
    described.targetLength = window.targetLength;
    described.adler32 = window.adler32;
    if (window.indicator & kVcdSource) {
      described.sourceOffset = window.segmentOffset;
      described.sourceLength = window.segmentLength;
      description.sourceSegmentsEnd =
          std::max(description.sourceSegmentsEnd, window.segmentOffset + window.segmentLength);
    }
    description.everyWindowChecked = description.everyWindowChecked && window.adler32;
    description.windows.push_back(described);
    description.targetSize += window.targetLength;
    previousLength = window.targetLength;
  }
  description.everyWindowChecked = description.everyWindowChecked && !description.windows.empty();
  return description;
}

VcdiffResult decodeVcdiff(const PatchInput& patch, PatchSource& source, TargetSink& sink) {
  return VcdiffDecoder(patch, source, sink).run();
}

}  // namespace repack
