// The Rock Ridge side of the primary tree (SUSP 1.12, RRIP 1.12): the
// entries in each record's system use area that give POSIX names, links,
// modes and relocated directories, and libisofs' AAIP attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fs/iso.h"

namespace repack::iso {

class RockRidge {
 public:
  // Looks for the SP entry in the root directory's "." record, where Rock
  // Ridge announces itself. Continuation areas read later are added to
  // `structures`.
  RockRidge(const Image& image, const Record& root, std::vector<SectorRange>& structures);

  // Adds what the record's entries say to `record`; nothing when the tree
  // has no Rock Ridge.
  void apply(ByteView recordBytes, Record& record);

 private:
  void detect(ByteView rootDot);
  void readEntries(ByteView area, Record& record, std::optional<std::uint64_t>& next, std::uint32_t& nextLength,
                   Bytes& components);

  const Image& image_;
  std::vector<SectorRange>& structures_;
  bool present_ = false;
  std::size_t skip_ = 0;
};

}  // namespace repack::iso
