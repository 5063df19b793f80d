#include "write/ppfencoder.h"

#include <algorithm>
#include <optional>

#include "base/status.h"
#include "patch/ppf.h"

namespace repack {

namespace {

constexpr char kMagic[] = "PPF30";
constexpr std::uint8_t kEncodingMethod = 2;  // PPF 3.0's
constexpr std::size_t kDescriptionSize = 50;
constexpr char kDescription[] = "made by repack";
constexpr std::uint8_t kImageTypeBin = 0;
constexpr std::size_t kLongestRecord = 255;
// Records are handed on in pieces of about this size, not one write each.
constexpr std::size_t kHeldBytes = 1 << 20;

void putLittleEndian(Bytes& out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The source's validation block, or nothing when it ends before the block does.
std::optional<Bytes> blockOf(const FileHandle& source) {
  if (source.length() < ppf::kBinBlockAt + ppf::kBlockSize) return std::nullopt;
  Bytes block(ppf::kBlockSize);
  if (!source.readAt(ppf::kBinBlockAt, block.data(), block.size(), Status::Damaged)) {
    throw Failure(Status::Damaged, source.path(), "shrank while the patch was made");
  }
  return block;
}

}  // namespace

void refusePpfLengthChange(const std::string& patchPath, std::uint64_t sourceLength, std::uint64_t targetLength) {
  throw Failure(Status::Usage, patchPath,
                "a PPF patch cannot change the image's length (" + std::to_string(sourceLength) + " bytes to " +
                    std::to_string(targetLength) + "): write an xdelta patch instead (--patch-format xdelta)");
}

PpfEncoder::PpfEncoder(const FileHandle& source, const std::string& patchPath, Sink sink)
    : patchPath_(patchPath), sink_(std::move(sink)), sourceLength_(source.length()) {
  const std::optional<Bytes> block = blockOf(source);
  held_.insert(held_.end(), kMagic, kMagic + 5);
  held_.push_back(kEncodingMethod);
  std::string description(kDescription);
  description.resize(kDescriptionSize, ' ');
  held_.insert(held_.end(), description.begin(), description.end());
  held_.push_back(kImageTypeBin);
  held_.push_back(block ? 1 : 0);  // block check
  held_.push_back(1);              // undo data
  held_.push_back(0);              // unused
  if (block) held_.insert(held_.end(), block->begin(), block->end());
}

void PpfEncoder::same(const std::uint8_t*, std::size_t length) { at_ += length; }

void PpfEncoder::changed(const std::uint8_t* original, const std::uint8_t* bytes, std::size_t length) {
  for (std::size_t done = 0; done < length;) {
    const std::size_t part = std::min(kLongestRecord, length - done);
    putLittleEndian(held_, at_, 8);
    held_.push_back(static_cast<std::uint8_t>(part));
    held_.insert(held_.end(), bytes + done, bytes + done + part);
    held_.insert(held_.end(), original + done, original + done + part);
    at_ += part;
    done += part;
    if (held_.size() >= kHeldBytes) flush();
  }
}

void PpfEncoder::added(const std::uint8_t*, std::size_t length) {
  if (length > 0) refusePpfLengthChange(patchPath_, sourceLength_, at_ + length);
}

void PpfEncoder::moved(std::uint64_t, const std::uint8_t*, std::size_t length) { added(nullptr, length); }

void PpfEncoder::finish() {
  if (at_ != sourceLength_) refusePpfLengthChange(patchPath_, sourceLength_, at_);
  flush();
}

void PpfEncoder::flush() {
  sink_(held_.data(), held_.size());
  held_.clear();
}

}  // namespace repack
