// A patch file that appears whole or not at all: written under a temporary
// name beside it, created afresh (never through a link, never over
// anything), and renamed to its own name at the end without replacing
// anything there, so that a failed run leaves no half patch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/status.h"
#include "platform/io.h"

namespace repack {

class PatchFile {
 public:
  // Throws Failure(refused) when `path` exists already or its temporary
  // cannot be made; a write that fails later throws Failure(failed).
  static PatchFile create(const std::string& path, Status refused, Status failed);
  PatchFile(PatchFile&& other) noexcept;
  PatchFile(const PatchFile&) = delete;
  PatchFile& operator=(const PatchFile&) = delete;
  PatchFile& operator=(PatchFile&&) = delete;
  ~PatchFile();  // removes the temporary when the patch was not committed

  void append(const std::uint8_t* bytes, std::size_t length);
  std::uint64_t length() const { return length_; }
  // Flushes the patch and gives it its own name.
  void commit();

 private:
  PatchFile(std::string path, std::string temporary, FileHandle file, Status refused, Status failed);
  std::string path_;
  std::string temporary_;  // empty once committed or moved from
  FileHandle file_;
  Status refused_, failed_;
  std::uint64_t length_ = 0;
};

}  // namespace repack
