// libFuzzer target: the bytes as a VCDIFF delta, first through
// describeVcdiff, then decoded against a fixed source (the one
// make-seeds.sh makes its deltas from). PatchDamage, PatchUnsupported and
// SourceMismatch are the answers to a bad delta; any other exception, a
// crash, a sanitizer report, a read outside the source, a window out of
// order, or a result that contradicts the description is a fault.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "patch/vcdiffdecoder.h"

namespace {

// 256 KiB of i % 251, which make-seeds.sh writes as vcdiff-source.bin.
const std::vector<std::uint8_t>& sourceBytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(256 << 10);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i % 251);
    return b;
  }();
  return bytes;
}

class FixedSource : public repack::PatchSource {
 public:
  std::uint64_t size() const override { return sourceBytes().size(); }
  void read(std::uint64_t offset, std::uint8_t* out, std::size_t length) override {
    if (offset > size() || length > size() - offset) __builtin_trap();
    std::copy_n(sourceBytes().begin() + static_cast<std::ptrdiff_t>(offset), length, out);
  }
};

class CountingSink : public repack::TargetSink {
 public:
  void write(std::uint64_t targetOffset, const std::uint8_t*, std::size_t length) override {
    if (targetOffset != written) __builtin_trap();
    written += length;
  }
  std::uint64_t written = 0;
};

// Windows this large are allowed, but make each input slow.
constexpr std::uint64_t kFuzzWindowMemory = 8 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const repack::MemoryPatchInput patch(std::vector<std::uint8_t>(data, data + size));
  repack::VcdiffDescription description;
  try {
    description = repack::describeVcdiff(patch);
  } catch (const repack::PatchDamage&) {
    return 0;
  } catch (const repack::PatchUnsupported&) {
    return 0;
  }
  if (description.largestWindowMemory > kFuzzWindowMemory) return 0;
  FixedSource source;
  CountingSink sink;
  try {
    const repack::VcdiffResult result = repack::decodeVcdiff(patch, source, sink);
    if (result.targetSize != description.targetSize || sink.written != result.targetSize) __builtin_trap();
    if (result.sourceReadEnd > description.sourceSegmentsEnd) __builtin_trap();
    if (result.everyWindowChecked != description.everyWindowChecked) __builtin_trap();
  } catch (const repack::PatchDamage&) {
  } catch (const repack::PatchUnsupported&) {
  } catch (const repack::SourceMismatch&) {
  }
  if (sink.written > description.targetSize) __builtin_trap();
  return 0;
}
