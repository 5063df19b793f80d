// The runs of new bytes that applying a patch leaves in an image, found by
// the apply's first pass and written by its second: the first pass reads
// the whole patch before anything is written, so what it will write is
// kept, in memory up to kMemoryLimit bytes and beyond that in a temporary
// file beside the image's journal (IMAGE.repack-apply), which the next
// command removes when a run is stopped before it could.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/edit.h"
#include "platform/io.h"

namespace repack {

class KeptRuns {
 public:
  static constexpr std::uint64_t kMemoryLimit = 64ull << 20;
  struct Run {
    std::uint64_t offset = 0;  // in the image, as the patch addresses it
    std::uint64_t length = 0;
    std::uint64_t keptAt = 0;  // in the kept bytes
    std::uint64_t end() const { return offset + length; }
  };

  // The temporary's name for this image, beside its journal: the image's
  // own name with this ending.
  static constexpr char kEnding[] = ".repack-apply";
  static std::string temporaryPathFor(const std::string& imagePath);
  // Removes a temporary a stopped apply left; the caller holds the image's lock.
  static void discardLeftover(const std::string& imagePath);

  explicit KeptRuns(std::string imagePath);
  KeptRuns(KeptRuns&&) noexcept;
  KeptRuns& operator=(KeptRuns&&) = delete;
  KeptRuns(const KeptRuns&) = delete;
  KeptRuns& operator=(const KeptRuns&) = delete;
  ~KeptRuns();  // removes the temporary

  // Appends bytes at `offset`, at or after the end of the last run; they
  // lengthen it when they follow it directly.
  void add(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length);
  // Once every run is added, before any of their bytes are read.
  void seal();
  const std::vector<Run>& runs() const { return runs_; }
  std::uint64_t bytes() const;
  // Where the last run ends; 0 when there is none.
  std::uint64_t end() const { return runs_.empty() ? 0 : runs_.back().end(); }
  // The new bytes of a run, for the journal and the writer; the kept runs
  // must outlive it.
  Source sourceOf(const Run& run) const;

 private:
  class Store;
  std::string imagePath_;
  std::shared_ptr<Store> store_;
  std::vector<Run> runs_;
};

// The check after an apply has written the runs: `read` reads the image
// back as the runs address it (`length` bytes long), which must hold every
// run's bytes and end at `newLength`. Throws Failure(WriteFailed) saying
// where it differs; `progress` follows the bytes compared.
using ImageBytesReader = std::function<bool(std::uint64_t offset, std::uint8_t* out, std::size_t length)>;
void checkKeptRuns(const KeptRuns& runs, std::uint64_t newLength, std::uint64_t length, const ImageBytesReader& read,
                   const std::string& imagePath, const ProgressCallback& progress);

}  // namespace repack
