// Reading the El Torito boot catalog (El Torito 1.0, 2.x): the entries that
// name a boot image by its load RBA and its sector count.
#pragma once

#include <cstdint>
#include <vector>

#include "sector/image.h"

namespace repack::eltorito {

// Entry layout shared by the initial/default entry and section entries
// (El Torito 2.2 and 2.4), byte positions from 0.
constexpr std::size_t kEntrySize = 32;
constexpr std::size_t kEntryBootIndicator = 0;  // 0x88 bootable, 0x00 not
constexpr std::size_t kEntryMediaType = 1;      // low nibble: 0 no emulation
constexpr std::size_t kEntrySectorCount = 6;    // le16, in 512-byte units
constexpr std::size_t kEntryLoadRba = 8;        // le32, in 2048-byte sectors
constexpr std::uint32_t kLoadUnit = 512;

struct BootEntry {
  std::uint64_t at = 0;  // logical byte of the entry
  std::uint8_t mediaType = 0;
  std::uint16_t sectorCount = 0;
  std::uint32_t loadRba = 0;
  bool emulated() const { return (mediaType & 0x0F) != 0; }
};

struct BootCatalog {
  std::uint32_t sector = 0;
  std::uint32_t sectors = 0;  // how many the catalog spans
  std::vector<BootEntry> entries;
};

// Throws Damage saying what is wrong with the catalog.
BootCatalog readCatalog(const Image& image, std::uint32_t sector);

}  // namespace repack::eltorito
