// What a command will change, in two forms: a Plan in logical image bytes
// (sector * 2048 + offset), as the planner sees the image, and a FileEdit
// in file bytes, as the writer applies it. The sector layout turns one into
// the other.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bytes.h"

namespace repack {

struct Change {
  std::uint64_t offset = 0;  // logical image byte
  Bytes bytes;
  std::string what;  // e.g. "data length of /DATA/LOGO.INT in the Joliet tree"
};

class Plan {
 public:
  // Keeps the changes in order; two changes that overlap are a planner bug.
  void add(std::uint64_t offset, Bytes bytes, std::string what);
  // The image grows to this many logical sectors (the new bytes past its
  // old end, as far as no change covers them, are zero).
  void growTo(std::uint64_t sectors) { sectorCount_ = sectors; }
  void note(std::string line) { notes_.push_back(std::move(line)); }
  // Whether a sector is the last of the replaced file or no longer is:
  // layouts that mark file ends in the sector itself (Mode 2) follow it.
  void markFileEnd(std::uint64_t sector, bool isEnd) { fileEnds_[sector] = isEnd; }

  const std::vector<Change>& changes() const { return changes_; }
  std::uint64_t sectorCount() const { return sectorCount_; }  // 0: length unchanged
  const std::vector<std::string>& notes() const { return notes_; }
  const std::map<std::uint64_t, bool>& fileEnds() const { return fileEnds_; }

 private:
  std::vector<Change> changes_;
  std::uint64_t sectorCount_ = 0;
  std::vector<std::string> notes_;
  std::map<std::uint64_t, bool> fileEnds_;
};

struct FileRegion {
  std::uint64_t offset = 0;  // file byte
  Bytes bytes;
};

struct FileEdit {
  std::vector<FileRegion> regions;  // in order, not overlapping
  std::uint64_t newLength = 0;      // the file's length afterwards
};

}  // namespace repack
