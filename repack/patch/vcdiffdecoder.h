// A streaming decoder of VCDIFF deltas (RFC 3284) as xdelta3 writes them:
// every instruction of the default code table (ADD, RUN, COPY from the
// source and from the target, overlapping target copies included), the
// near and same address caches, source and target windows, and the
// delta indicator's compressed sections. Beyond the RFC it reads what
// xdelta3 adds: its application header (the names of the files the patch
// was made from), the Adler-32 of each target window (VCD_ADLER32 = 0x04
// in the window indicator), and its secondary compressors LZMA, DJW and
// FGK (header indicator VCD_SECONDARY, compressor ids 2, 1 and 16).
//
// The delta is decoded one target window at a time: a window's sections
// and its target bytes are held in memory, nothing else, so memory stays
// bounded whatever the size of the source or the target. A window that
// needs more than kWindowMemoryLimit is refused (PatchUnsupported).
// Source bytes are read on demand, through a small cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "patch/patchinput.h"

namespace repack {

// The bytes COPY instructions read from the source: the image.
class PatchSource {
 public:
  virtual ~PatchSource() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly `length` bytes at `offset`; the decoder asks only inside size().
  virtual void read(std::uint64_t offset, std::uint8_t* out, std::size_t length) = 0;
};

// Takes the target: each window's bytes once, in order, offsets rising
// from 0 without gaps (an empty window is not passed on). A window's bytes
// reach the sink only after its Adler-32 (when it has one) matched.
class TargetSink {
 public:
  virtual ~TargetSink() = default;
  virtual void write(std::uint64_t targetOffset, const std::uint8_t* bytes, std::size_t length) = 0;
};

// One target window as the delta declares it, and its checksum where
// xdelta3 wrote one: enough to test whether a file is the target already
// without decoding anything.
struct VcdiffWindow {
  std::uint64_t targetOffset = 0;
  std::uint64_t targetLength = 0;
  std::optional<std::uint32_t> adler32;
  // The window's source segment (VCD_SOURCE), when it has one.
  std::optional<std::uint64_t> sourceOffset, sourceLength;
};

// What the delta says of itself, read from its headers alone.
struct VcdiffDescription {
  // The source's name in xdelta3's application header ("target//source/"),
  // when it has one.
  std::optional<std::string> sourceName;
  std::vector<VcdiffWindow> windows;
  std::uint64_t targetSize = 0;
  // The end of the farthest source segment: the least source size the
  // delta can be applied to, as its headers tell.
  std::uint64_t sourceSegmentsEnd = 0;
  bool everyWindowChecked = false;  // every window carries its Adler-32
  std::uint64_t largestWindowMemory = 0;  // bytes, as decoding would need
};

// What decoding found.
struct VcdiffResult {
  std::optional<std::string> sourceName;
  std::uint64_t targetSize = 0;
  // One past the highest source byte any COPY read; 0 when none did.
  std::uint64_t sourceReadEnd = 0;
  bool everyWindowChecked = false;
};

constexpr std::uint64_t kWindowMemoryLimit = 64ull << 20;
// describeVcdiff keeps every window; a delta of more is refused, so that
// its memory stays bounded too (xdelta3's smallest windows, 16 KiB, make
// 2^20 of them for a 16 GiB target).
constexpr std::size_t kMostWindows = std::size_t{1} << 20;

// True when the bytes start as a VCDIFF delta does ("VCD" with the high
// bits set, version 0).
bool looksLikeVcdiff(const std::uint8_t* bytes, std::size_t length);

// Reads the headers and skips the sections. Throws PatchDamage or
// PatchUnsupported (a window past kWindowMemoryLimit, more than
// kMostWindows windows, a code table of the application's own).
VcdiffDescription describeVcdiff(const PatchInput& patch);

// Decodes the whole delta against `source` into `sink`. Throws
// PatchDamage, PatchUnsupported, or SourceMismatch (a COPY past the
// source's end, an Adler-32 that differs). Exceptions from the source or
// the sink pass through.
VcdiffResult decodeVcdiff(const PatchInput& patch, PatchSource& source, TargetSink& sink);

}  // namespace repack
