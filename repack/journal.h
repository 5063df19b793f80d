// The journal that makes a put undoable: the image's original length and
// the original bytes of every region about to change, kept next to the
// image as IMAGE.repack-journal while the image is being written.
//
// Layout (little-endian): magic "REPACKJ" and version byte; original
// length (8); new length (8); image name length (4) and the name; region
// count (4); per region: offset (8), length (8), count of original bytes
// kept (8, the part inside the original length), those bytes, CRC-32 of
// the new bytes (4); last, CRC-32 of everything before it (4). CRC-32 is
// the Castagnoli one (CRC-32C).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "io.h"
#include "plan.h"

namespace repack {

struct JournalRegion {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  Bytes original;  // the bytes before the put, as far as the image reached
  std::uint32_t newCrc = 0;
};

class Journal {
 public:
  static std::string pathFor(const std::string& imagePath);
  // Reads the original bytes of every region of the edit from the image.
  static Journal record(const FileHandle& image, const FileEdit& edit);
  // Throws Damage saying what is wrong with it.
  static Journal parse(const Bytes& bytes);

  // How many bytes the journal takes on disc.
  std::uint64_t byteSize() const;
  // Writes it under a temporary name, flushes it and renames it into place,
  // so that a journal in place is always whole. Throws Failure(WriteFailed).
  void save(const std::string& path) const;
  // Empty when it can belong to this image, else why not.
  std::string mismatchWith(const FileHandle& image) const;
  // True when every region holds its new bytes: the put wrote all of them.
  bool fullyApplied(const FileHandle& image) const;
  // Writes the original bytes back, restores the length and flushes.
  void restore(FileHandle& image) const;

 private:
  std::string imageName_;
  std::uint64_t originalLength_ = 0;
  std::uint64_t newLength_ = 0;
  std::vector<JournalRegion> regions_;

  void writeTo(FileHandle& file) const;
};

}  // namespace repack
