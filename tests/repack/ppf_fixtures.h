// PPF patches written from the format's description, as PPF-O-Matic and
// makeppf lay them out (Debian has no PPF writer): header, validation
// block, records with or without undo data, FILE_ID.DIZ at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support.h"

namespace repack::test {

struct PpfRecord {
  std::uint64_t offset = 0;
  Bytes data;
};

struct PpfOptions {
  int version = 3;
  bool block = true;       // PPF 3.0: the validation block
  bool undo = false;       // PPF 3.0: undo data
  bool gi = false;         // PPF 3.0: image type GI, its block at 0x80A0
  std::string diz;         // a FILE_ID.DIZ text at the end, when not empty
  bool runRecord = false;  // PPF 1.0: the first record written as a run of its first byte
};

// A PPF patch of `records` for `image`.
Bytes ppfPatch(const Bytes& image, const std::vector<PpfRecord>& records, const PpfOptions& options);

// The image with the records written over it, in order.
Bytes patched(Bytes image, const std::vector<PpfRecord>& records);

// Records of `length` new bytes from `offset` on, 255 bytes each at most,
// as makeppf cuts a changed stretch.
std::vector<PpfRecord> recordsOf(std::uint64_t offset, const Bytes& bytes);

}  // namespace repack::test
