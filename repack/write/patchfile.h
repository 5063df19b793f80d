// A patch file that appears whole or not at all: written without a name
// (or under a temporary one that a stop by a signal removes) in the folder
// it is to lie in, and named at the end without replacing anything there,
// so that a failed or stopped run leaves no half patch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/status.h"
#include "platform/io.h"

namespace repack {

class PatchFile {
 public:
  // Throws Failure(refused) when `path` exists already or cannot be made
  // in its folder; a write that fails later throws Failure(failed).
  static PatchFile create(const std::string& path, Status refused, Status failed);

  void append(const std::uint8_t* bytes, std::size_t length);
  std::uint64_t length() const { return length_; }
  // Flushes the patch and gives it its name. Once named the patch is whole:
  // a folder that cannot be flushed after it gives a warning to print
  // instead of a failure; otherwise the result is empty.
  std::string commit();

 private:
  PatchFile(NewFile file, Status refused, Status failed) : file_(std::move(file)), refused_(refused), failed_(failed) {}
  NewFile file_;
  Status refused_, failed_;
  std::uint64_t length_ = 0;
};

}  // namespace repack
