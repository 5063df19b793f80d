// repack diff: a VCDIFF or PPF patch between two files of any content, made in one
// pass over both as a compare of the bytes at the same offsets.
#pragma once

#include <cstdint>
#include <string>

#include "write/patchencoder.h"

namespace repack {

struct DiffTotals {
  std::uint64_t newBytes = 0;    // bytes of the changed file the patch carries
  std::uint64_t patchBytes = 0;  // the patch's size
  std::string warning;           // to print, the patch whole: see PatchFile::commit
};

// Writes `patchPath`, which must not exist nor take a name the tool keeps
// for its own files (Failure(HostFile)), turning
// `original` into `changed`. Failure(Damaged) when either cannot be opened
// as a regular file, Failure(Usage) for a PPF patch between files of two
// lengths, Failure(Other) when a read or a write fails later.
DiffTotals writeDiff(const std::string& original, const std::string& changed, const std::string& patchPath, PatchFormat format);

}  // namespace repack
