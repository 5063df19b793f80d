// The first pass of an apply: the patch's target, as its decoder gives it
// in increasing order, compared with the image byte for byte at the same
// place, keeping only the runs that change. Nothing is written to the
// image; a patch that does not fit says why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/io.h"
#include "sector/image.h"
#include "write/keptruns.h"

namespace repack {

// The bytes a patch is applied to: the image file's own, or the 2048-byte
// user data of a raw image's sectors (its .iso form).
class ImageView {
 public:
  virtual ~ImageView() = default;
  virtual const std::string& name() const = 0;
  virtual std::uint64_t length() const = 0;
  // Exactly `length` bytes at `offset`; false when the view ends first.
  virtual bool read(std::uint64_t offset, std::uint8_t* out, std::size_t length) const = 0;
  // Lets the disc read these bytes ahead of the pass (a hint).
  virtual void prefetch(std::uint64_t offset, std::uint64_t length) const = 0;
};

class FileView : public ImageView {
 public:
  explicit FileView(const FileHandle& file) : file_(file), length_(file.length()) {}
  const std::string& name() const override { return file_.path(); }
  std::uint64_t length() const override { return length_; }
  bool read(std::uint64_t offset, std::uint8_t* out, std::size_t length) const override;
  void prefetch(std::uint64_t offset, std::uint64_t length) const override { file_.prefetch(offset, length); }

 private:
  const FileHandle& file_;
  std::uint64_t length_;
};

class UserDataView : public ImageView {
 public:
  explicit UserDataView(const Image& image);
  const std::string& name() const override { return image_.path(); }
  // The data track's: tracks after it in the same file are no part of it.
  std::uint64_t length() const override { return length_; }
  bool read(std::uint64_t offset, std::uint8_t* out, std::size_t length) const override;
  void prefetch(std::uint64_t offset, std::uint64_t length) const override;

 private:
  const Image& image_;
  std::uint64_t length_;
};

// What the first pass found.
struct PassResult {
  std::optional<std::string> mismatch;  // why the patch does not fit; then nothing else counts
  std::uint64_t changedBytes = 0;       // bytes that differ from the image
  std::uint64_t newLength = 0;          // of the view, once patched
  std::uint64_t mendedSectors = 0;      // raw sectors whose EDC/ECC the patch left wrong
  std::uint64_t sourceReadEnd = 0;      // one past the highest image byte the patch copied
  KeptRuns runs;
  explicit PassResult(const std::string& imagePath) : runs(imagePath) {}
};

// Compares the target with the view and keeps what differs in `result`.
// Mending on (the view is a raw image's own bytes), it gives every raw
// sector that the patch leaves with a wrong EDC or ECC it had right before
// them anew, or with `keep` only counts them.
class TargetComparer {
 public:
  struct Mending {
    bool on = false;       // the view is a raw image's own bytes
    bool keep = false;     // count the sectors, change nothing of them
  };
  TargetComparer(const ImageView& view, PassResult& result, Mending mending);
  // The target's `length` bytes from `offset` on, after those given before;
  // `before`, where not null, holds what the patch expects there now.
  void compare(std::uint64_t offset, const std::uint8_t* after, const std::uint8_t* before, std::size_t length);
  // After the last stretch: the target ends at `newLength`.
  void finish(std::uint64_t newLength);
  // The first byte where the image differs from what the patch expected.
  std::optional<std::uint64_t> unexpectedAt() const { return unexpectedAt_; }

 private:
  void comparePiece(std::uint64_t offset, const std::uint8_t* after, const std::uint8_t* before, std::size_t length);
  const std::uint8_t* imageBytes(std::uint64_t offset, std::size_t length);
  void keepDifferences(std::uint64_t offset, const std::uint8_t* image, const std::uint8_t* after, std::size_t length);
  void keep(std::uint64_t offset, const std::uint8_t* after, std::size_t length);
  void overlaySector(std::uint64_t offset, const std::uint8_t* after, std::size_t length);
  void finishSector();

  const ImageView& view_;
  PassResult& result_;
  Mending mending_;
  Bytes cache_;
  std::uint64_t cacheAt_ = 0;
  std::uint64_t prefetchedTo_ = 0;
  std::optional<std::uint64_t> unexpectedAt_;
  // The raw sector being patched, when mending: its index, and its bytes
  // before and after.
  std::optional<std::uint64_t> sector_;
  Bytes sectorBefore_, sectorAfter_;
};

}  // namespace repack
