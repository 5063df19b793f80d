#include "write/keptruns.h"

#include <algorithm>

#include "base/chunk.h"
#include "base/status.h"

namespace repack {

// The kept bytes in order: the first kMemoryLimit in memory, in blocks of
// one chunk (a vector grown to that size would hold its old and new copy
// at once), the rest appended to the temporary through a buffer of one
// chunk.
class KeptRuns::Store : public Source::Origin {
 public:
  explicit Store(std::string temporaryPath) : temporaryPath_(std::move(temporaryPath)) {}
  ~Store() override {
    if (!spill_) return;
    spill_.reset();
    discardFile(temporaryPath_);
  }

  std::uint64_t size() const { return inMemory_ + spilled_ + pending_.size(); }

  void append(const std::uint8_t* bytes, std::size_t length) {
    while (length > 0 && inMemory_ < kMemoryLimit) {
      if (inMemory_ % kChunkSize == 0) blocks_.emplace_back(new std::uint8_t[kChunkSize]);
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunkSize - inMemory_ % kChunkSize));
      std::copy_n(bytes, piece, blocks_.back().get() + inMemory_ % kChunkSize);
      inMemory_ += piece;
      bytes += piece;
      length -= piece;
    }
    while (length > 0) {
      const std::size_t piece = std::min(length, kChunkSize - pending_.size());
      pending_.insert(pending_.end(), bytes, bytes + piece);
      bytes += piece;
      length -= piece;
      if (pending_.size() == kChunkSize) flush();
    }
  }

  void read(std::uint64_t at, std::uint8_t* out, std::size_t length) const override {
    while (length > 0 && at < inMemory_) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunkSize - at % kChunkSize));
      std::copy_n(blocks_[static_cast<std::size_t>(at / kChunkSize)].get() + at % kChunkSize, piece, out);
      at += piece;
      out += piece;
      length -= piece;
    }
    if (length == 0) return;
    if (!spill_->readAt(at - inMemory_, out, length, Status::WriteFailed)) {
      throw Failure(Status::WriteFailed, temporaryPath_, "ended early while being read");
    }
  }

  void flush() {
    if (pending_.empty()) return;
    if (!spill_) {
      // Made afresh and never through a link; a leftover was removed first.
      spill_ = openFile(temporaryPath_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, Status::WriteFailed, 0600);
    }
    spill_->writeAt(spilled_, pending_.data(), pending_.size(), Status::WriteFailed);
    spilled_ += pending_.size();
    pending_.clear();
  }

 private:
  std::string temporaryPath_;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::uint64_t inMemory_ = 0;
  Bytes pending_;
  std::optional<FileHandle> spill_;
  std::uint64_t spilled_ = 0;
};

std::string KeptRuns::temporaryPathFor(const std::string& imagePath) { return realPathOf(imagePath) + kEnding; }

void KeptRuns::discardLeftover(const std::string& imagePath) { discardFile(temporaryPathFor(imagePath)); }

KeptRuns::KeptRuns(std::string imagePath)
    : imagePath_(std::move(imagePath)), store_(std::make_shared<Store>(temporaryPathFor(imagePath_))) {
  discardLeftover(imagePath_);
}

KeptRuns::KeptRuns(KeptRuns&&) noexcept = default;
KeptRuns::~KeptRuns() = default;

void KeptRuns::add(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
  if (length == 0) return;
  if (!runs_.empty() && runs_.back().end() == offset) {
    runs_.back().length += length;
  } else {
    runs_.push_back(Run{offset, length, store_->size()});
  }
  store_->append(bytes, length);
}

void KeptRuns::seal() { store_->flush(); }

std::uint64_t KeptRuns::bytes() const { return store_->size(); }

namespace {

// A run's bytes within the store.
class RunOrigin : public Source::Origin {
 public:
  RunOrigin(std::shared_ptr<const Source::Origin> store, std::uint64_t keptAt) : store_(std::move(store)), keptAt_(keptAt) {}
  void read(std::uint64_t at, std::uint8_t* out, std::size_t length) const override { store_->read(keptAt_ + at, out, length); }

 private:
  std::shared_ptr<const Source::Origin> store_;
  std::uint64_t keptAt_;
};

}  // namespace

Source KeptRuns::sourceOf(const Run& run) const {
  return Source::computed(std::make_shared<RunOrigin>(store_, run.keptAt), run.length);
}

void checkKeptRuns(const KeptRuns& runs, std::uint64_t newLength, std::uint64_t length, const ImageBytesReader& read,
                   const std::string& imagePath, const ProgressCallback& progress) {
  if (length != newLength) {
    throw Failure(Status::WriteFailed, imagePath, "is " + std::to_string(length) + " bytes long after writing, not " +
                                                      std::to_string(newLength));
  }
  Bytes written(kChunkSize), kept(kChunkSize);
  std::uint64_t done = 0;
  for (const KeptRuns::Run& run : runs.runs()) {
    const Source source = runs.sourceOf(run);
    for (std::uint64_t at = 0; at < run.length;) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, run.length - at));
      source.read(at, kept.data(), piece);
      if (!read(run.offset + at, written.data(), piece) || !std::equal(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(piece), written.begin())) {
        throw Failure(Status::WriteFailed, imagePath, "does not hold the patch's bytes from byte " + std::to_string(run.offset + at) +
                                                          " to " + std::to_string(run.offset + at + piece - 1) + " after writing");
      }
      at += piece;
      done += piece;
      if (progress) progress(done, runs.bytes());
    }
  }
}

}  // namespace repack
