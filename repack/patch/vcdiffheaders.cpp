#include "patch/vcdiffheaders.h"

#include <algorithm>

#include "patch/secondary.h"
#include "patch/vcdiffdecoder.h"

namespace repack {
namespace {

constexpr std::uint8_t kMagic[4] = {0xD6, 0xC3, 0xC4, 0x00};

// xdelta3 writes "target/compression/source/compression" (names without
// their folders), or the first two alone when it had no source.
std::optional<std::string> sourceNameIn(std::string header) {
  header = header.substr(0, header.find('\0'));
  std::size_t fieldStart = 0;
  for (int field = 0; field < 2; ++field) {
    const std::size_t slash = header.find('/', fieldStart);
    if (slash == std::string::npos) return std::nullopt;
    fieldStart = slash + 1;
  }
  const std::size_t nameEnd = header.find('/', fieldStart);
  if (nameEnd == std::string::npos || nameEnd == fieldStart) return std::nullopt;
  return header.substr(fieldStart, nameEnd - fieldStart);
}

std::string readApplicationHeader(PatchCursor& cursor, const PatchInput& patch) {
  const std::uint64_t length = cursor.integer("the application header's length");
  if (length > patch.size() - cursor.position()) throw PatchDamage("the patch ends inside its application header");
  std::string header(static_cast<std::size_t>(length), '\0');
  for (char& c : header) c = static_cast<char>(cursor.byte("the application header"));
  return header;
}

}  // namespace

bool looksLikeVcdiff(const std::uint8_t* bytes, std::size_t length) {
  return length >= 4 && std::equal(kMagic, kMagic + 4, bytes);
}

std::uint8_t PatchCursor::byte(const char* what) {
  if (position_ < bufferStart_ || position_ >= bufferStart_ + bufferLength_) {
    if (position_ >= patch_.size()) patch_.read(position_, nullptr, 1, what);  // throws: the patch ends here
    bufferStart_ = position_;
    bufferLength_ = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), patch_.size() - position_));
    patch_.read(bufferStart_, buffer_.data(), bufferLength_, what);
  }
  return buffer_[static_cast<std::size_t>(position_++ - bufferStart_)];
}

void PatchCursor::skip(std::uint64_t length, const char* what) {
  if (length > patch_.size() - std::min(position_, patch_.size())) {
    throw PatchDamage(std::string("the patch ends inside ") + what + " at byte " + std::to_string(position_));
  }
  position_ += length;
}

DeltaHeader readDeltaHeader(const PatchInput& patch) {
  PatchCursor cursor(patch, 0);
  std::uint8_t magic[4];
  for (std::uint8_t& b : magic) b = cursor.byte("the VCDIFF header");
  if (!looksLikeVcdiff(magic, 4)) throw PatchDamage("not a VCDIFF delta: its first bytes are not VCDIFF's");
  const std::uint8_t indicator = cursor.byte("the VCDIFF header");
  if ((indicator & ~(kVcdSecondary | kVcdCodeTable | kVcdAppHeader)) != 0) {
    throw PatchDamage("the header indicator has bits VCDIFF does not define");
  }
  DeltaHeader delta;
  delta.codeTable = &defaultCodeTable();
  if (indicator & kVcdSecondary) {
    delta.secondaryId = cursor.byte("the VCDIFF header");
    if (!makeSecondaryDecoder(*delta.secondaryId)) {
      throw PatchDamage("its secondary compressor " + std::to_string(*delta.secondaryId) + " is not one of xdelta3's");
    }
  }
  if (indicator & kVcdCodeTable) {
    throw PatchUnsupported("it brings a code table of its own, which this tool does not read");
  }
  if (indicator & kVcdAppHeader) delta.sourceName = sourceNameIn(readApplicationHeader(cursor, patch));
  delta.windowsStart = cursor.position();
  return delta;
}

WindowHeader readWindowHeader(PatchCursor& cursor, const DeltaHeader& delta, std::uint64_t number,
                              std::uint64_t targetStart) {
  WindowHeader window;
  window.number = number;
  window.position = cursor.position();
  const auto damage = [&](const std::string& what) { return PatchDamage(windowPlace(window) + what); };
  window.indicator = cursor.byte("a window header");
  if ((window.indicator & ~(kVcdSource | kVcdTarget | kVcdAdler32)) != 0) {
    throw damage("its indicator has bits VCDIFF does not define");
  }
  const bool fromSource = window.indicator & kVcdSource, fromTarget = window.indicator & kVcdTarget;
  if (fromSource && fromTarget) throw damage("it copies from both the source and the target");
  if (fromSource || fromTarget) {
    window.segmentLength = cursor.integer("a window's segment length");
    window.segmentOffset = cursor.integer("a window's segment offset");
    if (window.segmentOffset > UINT64_MAX - window.segmentLength) throw damage("its segment ends past 2^64");
    if (fromTarget && window.segmentOffset + window.segmentLength > targetStart) {
      throw damage("it copies from target bytes not yet decoded");
    }
  }
  const std::uint64_t encodingLength = cursor.integer("a window's delta length");
  const std::uint64_t encodingStart = cursor.position();
  window.targetLength = cursor.integer("a window's target length");
  if (window.targetLength > UINT64_MAX - targetStart) throw damage("its target ends past 2^64");
  window.deltaIndicator = cursor.byte("a window header");
  if ((window.deltaIndicator & ~(kVcdDataComp | kVcdInstComp | kVcdAddrComp)) != 0) {
    throw damage("its delta indicator has bits VCDIFF does not define");
  }
  if (window.deltaIndicator != 0 && !delta.secondaryId) {
    throw damage("it has compressed sections, but the patch names no compressor");
  }
  for (std::uint64_t& length : window.sectionLengths) length = cursor.integer("a window's section length");
  if (window.indicator & kVcdAdler32) {
    std::uint32_t sum = 0;
    for (int i = 0; i < 4; ++i) sum = sum << 8 | cursor.byte("a window's Adler-32");
    window.adler32 = sum;
  }
  window.sectionsStart = cursor.position();
  std::uint64_t sections = 0;
  for (std::uint64_t length : window.sectionLengths) {
    if (length > UINT64_MAX / 4 - sections) throw damage("its sections are too long");
    sections += length;
  }
  if (encodingLength != window.sectionsStart - encodingStart + sections) {
    throw damage("its delta length disagrees with its sections");
  }
  cursor.skip(sections, "a window's sections");
  return window;
}

std::array<std::uint64_t, 3> decodedSectionSizes(const PatchInput& patch, const WindowHeader& window) {
  std::array<std::uint64_t, 3> sizes = window.sectionLengths;
  std::uint64_t start = window.sectionsStart;
  for (int kind = 0; kind < 3; ++kind) {
    if (window.deltaIndicator & (1u << kind)) {
      std::uint8_t digits[10];
      const std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(10, window.sectionLengths[kind]));
      patch.read(start, digits, available, "a compressed section");
      std::size_t at = 0;
      sizes[kind] = readVcdiffInteger(
          [&] {
            if (at == available) throw PatchDamage(windowPlace(window) + "a compressed section ends inside its size");
            return digits[at++];
          },
          "a compressed section's size");
      if (sizes[kind] == 0) throw PatchDamage(windowPlace(window) + "a compressed section decodes to nothing");
    }
    start += window.sectionLengths[kind];
  }
  return sizes;
}

std::uint64_t windowMemory(const WindowHeader& window, const std::array<std::uint64_t, 3>& decodedSizes,
                           std::uint64_t previousTargetLength) {
  // Each term is below 2^62 (lengths read from the patch are checked
  // against its size or capped), so the sum cannot wrap.
  std::uint64_t memory = std::min<std::uint64_t>(window.targetLength, UINT64_MAX / 8);
  for (int kind = 0; kind < 3; ++kind) {
    memory += window.sectionLengths[kind];
    if (window.deltaIndicator & (1u << kind)) memory += std::min<std::uint64_t>(decodedSizes[kind], UINT64_MAX / 8);
  }
  if (window.indicator & kVcdTarget) memory += previousTargetLength;
  return memory;
}

void checkWindowMemory(const WindowHeader& window, std::uint64_t memory) {
  if (memory > kWindowMemoryLimit) {
    throw PatchUnsupported(windowPlace(window) + "it needs " + std::to_string((memory + (1 << 20) - 1) >> 20) +
                           " MiB of memory to decode, more than the " + std::to_string(kWindowMemoryLimit >> 20) +
                           " MiB this tool allows a window");
  }
}

void checkTargetSegment(const WindowHeader& window, std::uint64_t previousStart, std::uint64_t previousLength) {
  if (!(window.indicator & kVcdTarget)) return;
  if (window.segmentOffset < previousStart ||
      window.segmentOffset + window.segmentLength > previousStart + previousLength) {
    throw PatchUnsupported(windowPlace(window) +
                           "it copies from target bytes before the previous window, which this tool does not keep");
  }
}

std::string windowPlace(const WindowHeader& window) {
  return "window " + std::to_string(window.number) + " at byte " + std::to_string(window.position) +
         " of the patch: ";
}

}  // namespace repack
