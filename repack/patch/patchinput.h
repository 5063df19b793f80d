// The patch file as the decoders read it: a length and bytes at offsets,
// from a file or from memory. Every read is checked against the length,
// so a length or an offset read from the patch never reaches past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/bytes.h"
#include "platform/io.h"

namespace repack {

// The patch is damaged or cannot be read: it ends early, a field holds
// what the format forbids, a compressed section does not decode. Thrown
// without the patch's name; the command adds it (status 5, as a host file).
class PatchDamage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The patch is well formed but uses what this tool does not take (an
// application-defined code table) or needs more memory than it allows.
// Thrown without the patch's name, as PatchDamage.
class PatchUnsupported : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The patch does not fit this source: a window's Adler-32 differs, or a
// COPY reads past the source's end (status 10, "the patch is for another
// image"). Thrown without the image's name.
class SourceMismatch : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PatchInput {
 public:
  virtual ~PatchInput() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly `length` bytes at `offset`; throws PatchDamage naming `what`
  // when they reach past the end.
  void read(std::uint64_t offset, std::uint8_t* out, std::size_t length, const char* what) const;

 protected:
  // Called with a range inside size() only.
  virtual void readInside(std::uint64_t offset, std::uint8_t* out, std::size_t length) const = 0;
};

// A patch held in memory (tests, fuzzing, a small patch read whole).
class MemoryPatchInput : public PatchInput {
 public:
  explicit MemoryPatchInput(Bytes bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }

 private:
  void readInside(std::uint64_t offset, std::uint8_t* out, std::size_t length) const override;
  Bytes bytes_;
};

// A patch file read where it lies. Its size is taken once, when opened;
// a file that ends sooner on a read throws PatchDamage, a system error
// Failure(HostFile) with the file's name.
class FilePatchInput : public PatchInput {
 public:
  explicit FilePatchInput(const FileHandle& file);
  std::uint64_t size() const override { return size_; }

 private:
  void readInside(std::uint64_t offset, std::uint8_t* out, std::size_t length) const override;
  const FileHandle& file_;
  std::uint64_t size_;
};

}  // namespace repack
