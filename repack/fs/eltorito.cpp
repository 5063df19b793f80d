#include "fs/eltorito.h"

#include "base/status.h"

namespace repack::eltorito {

namespace {

constexpr std::uint32_t kMaxCatalogSectors = 16;
constexpr std::uint8_t kValidationHeader = 0x01;
constexpr std::uint8_t kSectionHeader = 0x90;
constexpr std::uint8_t kFinalSectionHeader = 0x91;
constexpr std::uint8_t kExtension = 0x44;
constexpr std::size_t kSectionEntryCount = 2;  // le16 in a section header

// The catalog's entries, read a sector at a time as far as they go.
class CatalogReader {
 public:
  CatalogReader(const Image& image, std::uint32_t sector) : image_(image), first_(sector) {}

  ByteView entry(std::size_t index) {
    const std::size_t offset = index * kEntrySize;
    while (offset + kEntrySize > bytes_.size()) {
      const std::uint64_t next = first_ + bytes_.size() / kSectorSize;
      if (bytes_.size() / kSectorSize == kMaxCatalogSectors || next >= image_.sectorCount()) {
        throw Damage("boot catalog at sector " + std::to_string(first_) + " has no final section header");
      }
      const Bytes more = image_.readSectors(next, 1);
      bytes_.insert(bytes_.end(), more.begin(), more.end());
    }
    return ByteView(bytes_, std::uint64_t{first_} * kSectorSize).sub(offset, kEntrySize, "boot catalog entry");
  }
  std::uint32_t sectorsRead() const { return static_cast<std::uint32_t>(bytes_.size() / kSectorSize); }

 private:
  const Image& image_;
  std::uint32_t first_;
  Bytes bytes_;
};

void checkValidationEntry(ByteView entry) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < kEntrySize; i += 2) sum += entry.le16(i);
  if (entry.u8(0) != kValidationHeader || entry.u8(30) != 0x55 || entry.u8(31) != 0xAA || (sum & 0xFFFF) != 0) {
    throw Damage("boot catalog at byte " + std::to_string(entry.base) + " has no valid validation entry");
  }
}

BootEntry bootEntry(ByteView entry) {
  return BootEntry{entry.base, entry.u8(kEntryMediaType), entry.le16(kEntrySectorCount), entry.le32(kEntryLoadRba)};
}

}  // namespace

BootCatalog readCatalog(const Image& image, std::uint32_t sector) {
  if (sector >= image.sectorCount()) {
    throw Damage("boot catalog sector " + std::to_string(sector) + " lies past the end of the image");
  }
  CatalogReader reader(image, sector);
  checkValidationEntry(reader.entry(0));
  BootCatalog catalog;
  catalog.sector = sector;
  catalog.entries.push_back(bootEntry(reader.entry(1)));
  std::size_t index = 2;
  for (bool last = false; !last;) {
    const ByteView header = reader.entry(index++);
    const std::uint8_t indicator = header.u8(0);
    if (indicator != kSectionHeader && indicator != kFinalSectionHeader) break;  // no more sections
    last = indicator == kFinalSectionHeader;
    for (std::uint16_t left = header.le16(kSectionEntryCount); left > 0; --left) {
      catalog.entries.push_back(bootEntry(reader.entry(index++)));
      while (reader.entry(index).u8(0) == kExtension) ++index;
    }
  }
  catalog.sectors = reader.sectorsRead();
  return catalog;
}

}  // namespace repack::eltorito
