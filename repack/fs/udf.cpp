#include "fs/udf.h"

#include <algorithm>
#include <array>
#include <set>

#include "base/bytes.h"
#include "base/text.h"
#include "fs/udf_internal.h"

namespace repack::udf {
namespace {

std::string placed(const std::string& what, std::uint64_t at, const std::string& reason) {
  return "UDF " + what + " at byte " + std::to_string(at) + ": " + reason;
}

[[noreturn]] void damaged(const std::string& what, std::uint64_t at, const std::string& reason) {
  throw Damage(placed(what, at, reason));
}

[[noreturn]] void unsupported(const std::string& what, std::uint64_t at, const std::string& reason) {
  throw Unsupported(placed(what, at, reason));
}

// One descriptor's bytes with the place they came from, read through
// bounds-checked little-endian readers.
struct Descriptor {
  const std::uint8_t* data;
  std::size_t size;
  std::uint64_t at;
  const char* what;

  void need(std::size_t offset, std::size_t length) const {
    if (offset > size || length > size - offset)
      damaged(what, at, "field at offset " + std::to_string(offset) + " runs past its end");
  }
  ByteView view() const { return ByteView(data, size, at); }
  std::uint8_t u8(std::size_t offset) const {
    need(offset, 1);
    return view().u8(offset);
  }
  std::uint16_t le16(std::size_t offset) const {
    need(offset, 2);
    return view().le16(offset);
  }
  std::uint32_t le32(std::size_t offset) const {
    need(offset, 4);
    return view().le32(offset);
  }
  std::uint64_t le64(std::size_t offset) const {
    need(offset, 8);
    return view().le64(offset);
  }
  LongAd longAd(std::size_t offset) const {
    return {le32(offset), le32(offset + 4), le16(offset + 8)};
  }
};

std::uint64_t byteOf(std::uint64_t sector) { return sector * kBlockSize; }

// Checks a descriptor tag: identifier, checksum, CRC and the location the
// descriptor says it was recorded at.
void checkTag(const Descriptor& d, std::uint16_t expectedId, std::uint32_t expectedLocation) {
  d.need(0, kTagSize);
  const std::uint16_t id = d.le16(kTagIdAt);
  if (id != expectedId)
    damaged(d.what, d.at, "tag identifier " + std::to_string(id) + " where " +
                              std::to_string(expectedId) + " belongs");
  if (tagChecksum(d.data) != d.data[kTagChecksumAt]) damaged(d.what, d.at, "tag checksum does not match");
  const std::uint16_t crcLength = d.le16(kTagCrcLengthAt);
  if (kTagSize + crcLength > d.size) damaged(d.what, d.at, "CRC length runs past the descriptor");
  if (descriptorCrc(d.data + kTagSize, crcLength) != d.le16(kTagCrcAt))
    damaged(d.what, d.at, "descriptor CRC does not match");
  if (d.le32(kTagLocationAt) != expectedLocation)
    damaged(d.what, d.at, "tag location " + std::to_string(d.le32(kTagLocationAt)) + " where " +
                              std::to_string(expectedLocation) + " belongs");
}

bool tagIsSound(const Descriptor& d, std::uint16_t expectedId, std::uint32_t expectedLocation) {
  try {
    checkTag(d, expectedId, expectedLocation);
    return true;
  } catch (const Damage&) {
    return false;
  }
}

bool tagLooksRecorded(const std::uint8_t* sector) {
  return std::any_of(sector, sector + kTagSize, [](std::uint8_t b) { return b != 0; }) &&
         tagChecksum(sector) == sector[kTagChecksumAt];
}

// What one volume descriptor sequence says about the partition and the
// logical volume (ECMA-167 3/10.5 and 3/10.6).
struct SequenceContent {
  std::optional<PartitionPlace> partition;
  std::uint16_t partitionNumber = 0;
  bool haveVolume = false;
  LongAd fileSet;
  std::uint32_t integrityLength = 0;
  std::uint32_t integritySector = 0;
};

void readPartitionDescriptor(const Descriptor& d, std::uint64_t sectorCount,
                             SequenceContent& content) {
  if (content.partition) unsupported(d.what, d.at, "more than one partition");
  const std::string contents(reinterpret_cast<const char*>(d.data) + kPdContentsIdentifier, 6);
  if (contents != "+NSR02" && contents != "+NSR03")
    unsupported(d.what, d.at, "partition contents are not a UDF file system");
  PartitionPlace place;
  place.descriptorAt = d.at;
  place.start = d.le32(kPdStart);
  place.length = d.le32(kPdLength);
  if (std::uint64_t{place.start} + place.length > sectorCount)
    damaged(d.what, d.at, "partition runs past the end of the image");
  content.partitionNumber = d.le16(kPdNumber);
  content.partition = place;
}

void readLogicalVolumeDescriptor(const Descriptor& d, SequenceContent& content) {
  if (content.haveVolume) unsupported(d.what, d.at, "more than one logical volume");
  if (d.le32(kLvdBlockSize) != kBlockSize)
    unsupported(d.what, d.at, "logical block size " + std::to_string(d.le32(kLvdBlockSize)) + " (only 2048 is handled)");
  const std::uint32_t mapTableLength = d.le32(kLvdMapTableLength);
  d.need(kLvdMaps, mapTableLength);
  for (std::size_t map = kLvdMaps; map < kLvdMaps + std::size_t{mapTableLength}; map += d.u8(map + kMapLength)) {
    if (d.u8(map + kMapType) != 1)
      unsupported(d.what, d.at, "partition map of type " + std::to_string(d.u8(map + kMapType)) +
                                    " (virtual, sparable or metadata partitions are not handled)");
    if (d.u8(map + kMapLength) != kType1MapLength) damaged(d.what, d.at, "partition map length is wrong");
  }
  if (d.le32(kLvdMapCount) != 1 || mapTableLength != kType1MapLength)
    unsupported(d.what, d.at, "more than one partition map");
  content.partitionNumber = d.le16(kLvdMaps + kMapPartitionNumber);
  content.fileSet = d.longAd(kLvdFileSet);
  content.integrityLength = d.le32(kLvdIntegrityLength);
  content.integritySector = d.le32(kLvdIntegrityLocation);
  content.haveVolume = true;
}

void checkSequencesAgree(const SequenceContent& main, const SequenceContent& other,
                         std::uint64_t at) {
  const bool same = main.partition->start == other.partition->start &&
                    main.partition->length == other.partition->length &&
                    main.fileSet.block == other.fileSet.block &&
                    main.integritySector == other.integritySector;
  if (!same) damaged("reserve volume descriptor sequence", at, "disagrees with the main sequence");
}

// OSTA compressed Unicode (UDF 2.1.1): a compression byte, then 8-bit code
// points or big-endian 16-bit units.
std::string decodeName(const std::uint8_t* bytes, std::size_t length, const Descriptor& d) {
  if (length == 0) return {};
  std::string name;
  const std::uint8_t compression = bytes[0];
  if (compression == 8) {
    for (std::size_t i = 1; i < length; ++i) appendUtf8(name, bytes[i]);
    return name;
  }
  if (compression != 16 || length % 2 != 1)
    damaged(d.what, d.at, "file identifier is not OSTA compressed Unicode");
  for (std::size_t i = 1; i < length; i += 2) {
    std::uint32_t unit = std::uint32_t{bytes[i]} << 8 | bytes[i + 1];
    const bool highSurrogate = unit >= 0xD800 && unit < 0xDC00;
    if (highSurrogate && i + 3 < length) {
      const std::uint32_t low = std::uint32_t{bytes[i + 2]} << 8 | bytes[i + 3];
      if (low >= 0xDC00 && low < 0xE000) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    appendUtf8(name, unit);
  }
  return name;
}

const DirectoryEntry* matchName(const std::vector<DirectoryEntry>& entries,
                                const std::string& name) {
  for (const auto& entry : entries)
    if (entry.name == name) return &entry;
  const DirectoryEntry* found = nullptr;
  for (const auto& entry : entries) {
    if (!equalIgnoringAsciiCase(entry.name, name)) continue;
    if (found)
      throw Unsupported("UDF directory holds several names that match " + name + " ignoring case");
    found = &entry;
  }
  return found;
}

// Fixed parts of the two kinds of file entry (ECMA-167 4/14.9, 4/14.17).
struct EntryLayout {
  std::size_t informationLengthAt;
  std::optional<std::size_t> objectSizeAt;
  std::size_t logicalBlocksRecordedAt;
  std::size_t eaLengthAt;  // the AD length follows at +4
  std::size_t fixedSize;
};
constexpr EntryLayout kFileEntryLayout = {56, std::nullopt, 64, 168, 176};
constexpr EntryLayout kExtendedFileEntryLayout = {56, 64, 72, 208, 216};

// ICB tag (ECMA-167 4/14.6) inside a file entry.
constexpr std::size_t kIcbStrategyAt = 16 + 4;
constexpr std::size_t kIcbFileTypeAt = 16 + 11;
constexpr std::size_t kIcbFlagsAt = 16 + 18;

std::vector<AllocationExtent> readExtents(const Descriptor& d, const FileEntry& entry) {
  std::vector<AllocationExtent> extents;
  for (std::size_t offset = entry.adsAt; offset < entry.adsAt + entry.adsLength;
       offset += entry.adSize()) {
    const std::uint32_t field = d.le32(offset);
    if (field == 0) break;  // a zero length ends the list (ECMA-167 4/12.1)
    AllocationExtent extent;
    extent.descriptorAt = d.at + offset;
    extent.length = field & 0x3FFFFFFF;
    extent.type = static_cast<std::uint8_t>(field >> 30);
    extent.block = d.le32(offset + 4);
    if (extent.type == 3) unsupported(d.what, d.at, "allocation descriptors continue in another extent");
    if (entry.adForm == AdForm::Long && d.le16(offset + 8) != 0)
      damaged(d.what, d.at, "allocation descriptor names a partition that does not exist");
    extents.push_back(extent);
  }
  return extents;
}

std::uint64_t blocksFor(std::uint64_t bytes) { return (bytes + kBlockSize - 1) / kBlockSize; }

// The CRC of each byte value alone, so that the CRC takes a byte a step:
// a put checks every tag of its tail padding's anchors once a file.
constexpr std::array<std::uint16_t, 256> kCrcOfByte = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    auto crc = static_cast<std::uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    table[byte] = crc;
  }
  return table;
}();

}  // namespace

std::uint16_t descriptorCrc(const std::uint8_t* bytes, std::size_t length) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < length; ++i)
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcOfByte[(crc >> 8) ^ bytes[i]]);
  return crc;
}

std::uint8_t tagChecksum(const std::uint8_t* tag) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < kTagSize; ++i)
    if (i != kTagChecksumAt) sum += tag[i];
  return static_cast<std::uint8_t>(sum);
}

void sealDescriptor(std::uint8_t* descriptor, std::size_t length) {
  const std::size_t crcLength = ByteView(descriptor, length, 0).le16(kTagCrcLengthAt);
  if (kTagSize + crcLength > length) throw std::logic_error("descriptor CRC length past its end");
  putLe16(descriptor + kTagCrcAt, descriptorCrc(descriptor + kTagSize, crcLength));
  descriptor[kTagChecksumAt] = tagChecksum(descriptor);
}

bool isAnchorAt(const std::uint8_t* sector, std::uint64_t location) {
  const Descriptor d{sector, kBlockSize, byteOf(location), "anchor volume descriptor pointer"};
  return d.le16(kTagIdAt) == kAnchorPointer && location <= 0xFFFFFFFFu &&
         tagIsSound(d, kAnchorPointer, static_cast<std::uint32_t>(location));
}

Reader::Reader(SectorSource source) : source_(std::move(source)) {
  readAnchors();
  readFileSet();
}

std::vector<std::uint8_t> Reader::readSectors(std::uint64_t first, std::uint32_t count,
                                              const char* what) const {
  if (first > source_.sectorCount || count > source_.sectorCount - first)
    damaged(what, byteOf(first), "lies past the end of the image");
  return source_.read(first, count);
}

std::uint64_t Reader::partitionSector(std::uint32_t block, std::uint64_t blocks,
                                      const char* what) const {
  if (std::uint64_t{block} + blocks > volume_.partitionLength())
    damaged(what, byteOf(std::uint64_t{volume_.partitionStart()} + block),
            "block " + std::to_string(block) + " lies past the end of the partition");
  return std::uint64_t{volume_.partitionStart()} + block;
}

// Sector 256 either holds no anchor or a sound one. The end of the volume
// may hold file data, so an anchor there counts only when its tag checks out.
std::vector<std::uint8_t> Reader::readAnchor(std::uint64_t sector) const {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = source_.read(sector, 1);
  } catch (const Unsupported&) {
    // The last sectors of a raw image may be audio, which holds no anchor.
    if (sector == kFirstAnchorSector) throw;
    return {};
  }
  const Descriptor d{bytes.data(), bytes.size(), byteOf(sector), "anchor volume descriptor pointer"};
  if (d.le16(kTagIdAt) != kAnchorPointer) return {};
  if (sector == kFirstAnchorSector)
    checkTag(d, kAnchorPointer, kFirstAnchorSector);
  else if (!isAnchorAt(bytes.data(), sector))
    return {};
  return bytes;
}

// The anchors at 256, N - 256 and N - 1 (ECMA-167 3/8.4.2.1); the first one
// found leads to the descriptor sequences.
void Reader::readAnchors() {
  if (source_.sectorCount <= kFirstAnchorSector)
    damaged("anchor volume descriptor pointer", byteOf(kFirstAnchorSector),
            "the image ends before sector 256");
  const std::uint64_t last = source_.sectorCount - 1;
  std::vector<std::uint8_t> first;
  std::uint64_t firstSector = 0;
  for (std::uint64_t sector : {std::uint64_t{kFirstAnchorSector}, last - 256, last}) {
    if (sector < kFirstAnchorSector || sector > last ||
        std::count(volume_.anchorSectors.begin(), volume_.anchorSectors.end(), sector))
      continue;
    auto anchor = readAnchor(sector);
    if (anchor.empty()) continue;
    volume_.anchorSectors.push_back(static_cast<std::uint32_t>(sector));
    if (first.empty()) {
      first = std::move(anchor);
      firstSector = sector;
    }
  }
  if (first.empty())
    damaged("anchor volume descriptor pointer", byteOf(kFirstAnchorSector),
            "none at sector 256 nor at the end of the image");
  readSequences(first, firstSector);
}

void Reader::readSequences(const std::vector<std::uint8_t>& anchor, std::uint64_t anchorSector) {
  const Descriptor a{anchor.data(), anchor.size(), byteOf(anchorSector),
                     "anchor volume descriptor pointer"};
  std::vector<SequenceContent> sequences;
  for (std::size_t extentAt : {kAvdpMainSequence, kAvdpReserveSequence}) {
    const std::uint32_t length = a.le32(extentAt);
    const std::uint32_t location = a.le32(extentAt + 4);
    if (length == 0) continue;
    SequenceContent content;
    for (std::uint32_t i = 0; i < length / kBlockSize; ++i) {
      const std::uint64_t sector = std::uint64_t{location} + i;
      const auto bytes = readSectors(sector, 1, "volume descriptor sequence");
      if (!tagLooksRecorded(bytes.data())) break;
      const Descriptor d{bytes.data(), bytes.size(), byteOf(sector), "volume descriptor"};
      const std::uint16_t id = d.le16(kTagIdAt);
      if (id == kTerminatingDescriptor) break;
      checkTag(d, id, static_cast<std::uint32_t>(sector));
      if (id == kVolumePointer) unsupported(d.what, d.at, "sequence continues elsewhere");
      if (id == kPartitionDescriptor) readPartitionDescriptor(d, source_.sectorCount, content);
      if (id == kLogicalVolumeDescriptor) readLogicalVolumeDescriptor(d, content);
    }
    volume_.structures.push_back({location, length / kBlockSize,
                                  extentAt == kAvdpMainSequence ? "main volume descriptor sequence"
                                                 : "reserve volume descriptor sequence"});
    if (!content.partition || !content.haveVolume)
      damaged("volume descriptor sequence", byteOf(location),
              "lacks a partition or logical volume descriptor");
    sequences.push_back(content);
  }
  if (sequences.empty()) damaged(a.what, a.at, "names no volume descriptor sequence");
  for (const auto& other : sequences) checkSequencesAgree(sequences.front(), other, a.at);
  for (const auto& sequence : sequences) volume_.partitions.push_back(*sequence.partition);
  volume_.fileSet = sequences.front().fileSet;
  readIntegrity(sequences.front().integritySector, sequences.front().integrityLength);
}

// The last integrity descriptor recorded in the integrity sequence is the
// one in force (ECMA-167 3/10.10).
void Reader::readIntegrity(std::uint32_t location, std::uint32_t length) {
  volume_.structures.push_back({location, length / kBlockSize, "logical volume integrity sequence"});
  bool found = false;
  for (std::uint32_t i = 0; i < length / kBlockSize; ++i) {
    const std::uint64_t sector = std::uint64_t{location} + i;
    const auto bytes = readSectors(sector, 1, "logical volume integrity descriptor");
    if (!tagLooksRecorded(bytes.data())) break;
    const Descriptor d{bytes.data(), bytes.size(), byteOf(sector),
                       "logical volume integrity descriptor"};
    if (d.le16(kTagIdAt) == kTerminatingDescriptor) break;
    checkTag(d, kIntegrityDescriptor, static_cast<std::uint32_t>(sector));
    if (d.le32(kLvidNextExtentLength) != 0) unsupported(d.what, d.at, "integrity sequence continues elsewhere");
    if (d.le32(kLvidPartitionCount) != 1) damaged(d.what, d.at, "partition count differs from the logical volume");
    const std::uint32_t implementationUse = d.le32(kLvidImplementationUseLength);
    // One partition: a free space entry and a size entry, then the implementation use.
    constexpr std::size_t kSizeEntry = kLvidTables + 4;
    d.need(kLvidTables, 8 + std::size_t{implementationUse});
    IntegrityPlace& place = volume_.integrity;
    place.descriptorAt = d.at;
    place.sizeAt = d.at + kSizeEntry;
    place.size = d.le32(kSizeEntry);
    place.closed = d.le32(kLvidType) == 1;
    found = true;
  }
  if (!found)
    damaged("logical volume integrity descriptor", byteOf(location), "not recorded");
}

void Reader::readFileSet() {
  const char* what = "file set descriptor";
  if (volume_.fileSet.partition != 0)
    damaged(what, byteOf(volume_.partitionStart()), "names a partition that does not exist");
  const std::uint64_t sector = partitionSector(volume_.fileSet.block, 1, what);
  const auto bytes = readSectors(sector, 1, what);
  const Descriptor d{bytes.data(), bytes.size(), byteOf(sector), what};
  checkTag(d, kFileSetDescriptor, volume_.fileSet.block);
  volume_.root = d.longAd(kFsdRootIcb);
}

FileEntry Reader::readFileEntry(const LongAd& icb) const {
  const char* what = "file entry";
  const std::uint64_t sector = partitionSector(icb.block, 1, what);
  if (icb.partition != 0) damaged(what, byteOf(sector), "names a partition that does not exist");
  const auto bytes = readSectors(sector, 1, what);
  const Descriptor d{bytes.data(), bytes.size(), byteOf(sector), what};
  const std::uint16_t id = d.le16(kTagIdAt);
  checkTag(d, id == kExtendedFileEntryTag ? kExtendedFileEntryTag : kFileEntryTag, icb.block);
  const EntryLayout& layout = id == kFileEntryTag ? kFileEntryLayout : kExtendedFileEntryLayout;

  if (d.le16(kIcbStrategyAt) != 4) unsupported(what, d.at, "ICB strategy other than 4");
  FileEntry entry;
  entry.at = d.at;
  entry.block = icb.block;
  entry.tagId = id;
  entry.fileType = d.u8(kIcbFileTypeAt);
  entry.linkCount = d.le16(kFeLinkCount);
  switch (d.le16(kIcbFlagsAt) & 7) {
    case 0: entry.adForm = AdForm::Short; break;
    case 1: entry.adForm = AdForm::Long; break;
    case 2: unsupported(what, d.at, "extended allocation descriptors");
    default: unsupported(what, d.at, "data embedded in the file entry");
  }
  entry.informationLength = d.le64(layout.informationLengthAt);
  entry.logicalBlocksRecorded = d.le64(layout.logicalBlocksRecordedAt);
  entry.informationLengthAt = layout.informationLengthAt;
  entry.objectSizeAt = layout.objectSizeAt;
  entry.logicalBlocksRecordedAt = layout.logicalBlocksRecordedAt;
  entry.adLengthAt = layout.eaLengthAt + 4;
  entry.adsAt = layout.fixedSize + d.le32(layout.eaLengthAt);
  entry.adsLength = d.le32(entry.adLengthAt);
  d.need(entry.adsAt, entry.adsLength);
  if (entry.adsLength % entry.adSize() != 0)
    damaged(what, d.at, "allocation descriptors do not fill their area");

  entry.extents = readExtents(d, entry);
  std::uint64_t allocated = 0;
  for (const auto& extent : entry.extents) {
    if (extent.type != 2) partitionSector(extent.block, blocksFor(extent.length), what);
    allocated += extent.length;
  }
  if (entry.informationLength > allocated)
    damaged(what, d.at, "information length " + std::to_string(entry.informationLength) +
                            " exceeds the " + std::to_string(allocated) + " bytes allocated");
  return entry;
}

void Reader::forEachContentChunk(
    const FileEntry& file,
    const std::function<void(std::uint64_t at, const std::uint8_t* bytes, std::size_t length)>& visit) const {
  constexpr std::uint64_t kChunkBlocks = 512;
  std::uint64_t done = 0;
  for (const auto& extent : file.extents) {
    const std::uint64_t wanted = std::min<std::uint64_t>(extent.length, file.informationLength - done);
    if (wanted == 0) break;
    // Unrecorded extents would read as zeros, but their length is bounded by
    // nothing on disc: taken at their word they can ask for any amount of memory.
    if (extent.type != 0) unsupported("file entry", file.at, "unrecorded extents (a sparse file)");
    const std::uint64_t first = std::uint64_t{volume_.partitionStart()} + extent.block;
    for (std::uint64_t block = 0; block * kBlockSize < wanted; block += kChunkBlocks) {
      const std::uint64_t length = std::min(wanted - block * kBlockSize, kChunkBlocks * kBlockSize);
      const auto bytes = readSectors(first + block, static_cast<std::uint32_t>(blocksFor(length)), "file data");
      visit(done, bytes.data(), static_cast<std::size_t>(length));
      done += length;
    }
  }
}

std::vector<std::uint8_t> Reader::readContent(const FileEntry& file) const {
  std::vector<std::uint8_t> content;
  forEachContentChunk(file, [&](std::uint64_t, const std::uint8_t* bytes, std::size_t length) {
    content.insert(content.end(), bytes, bytes + length);
  });
  return content;
}

// File identifier descriptors (ECMA-167 4/14.4) may cross block boundaries,
// so the directory is read whole and each descriptor placed back on disc.
std::vector<DirectoryEntry> Reader::readDirectory(const FileEntry& directory) const {
  const auto content = readContent(directory);
  auto placeOf = [&](std::size_t offset) {
    std::uint64_t start = 0;
    for (const auto& extent : directory.extents) {
      if (offset < start + extent.length)
        return std::pair<std::uint32_t, std::uint64_t>{
            extent.block + static_cast<std::uint32_t>((offset - start) / kBlockSize),
            byteOf(std::uint64_t{volume_.partitionStart()} + extent.block) + (offset - start)};
      start += extent.length;
    }
    return std::pair<std::uint32_t, std::uint64_t>{0, 0};
  };
  std::vector<DirectoryEntry> entries;
  std::size_t offset = 0;
  while (offset < content.size()) {
    const auto [block, at] = placeOf(offset);
    const Descriptor head{content.data() + offset, content.size() - offset, at,
                          "file identifier descriptor"};
    head.need(0, kFidFixedSize);
    // The fixed part, the implementation use and the identifier, padded to 4 bytes.
    const std::size_t length =
        (kFidFixedSize + std::size_t{head.le16(kFidImplementationUseLength)} + head.u8(kFidIdentifierLength) + 3) &
        ~std::size_t{3};
    head.need(0, length);
    const Descriptor d{head.data, length, at, head.what};
    checkTag(d, kFileIdentifier, block);
    const std::uint8_t characteristics = d.u8(kFidCharacteristics);
    const bool deletedOrParent = characteristics & (kFidDeleted | kFidParent);
    if (!deletedOrParent) {
      const std::size_t nameAt = kFidFixedSize + std::size_t{d.le16(kFidImplementationUseLength)};
      entries.push_back({decodeName(d.data + nameAt, d.u8(kFidIdentifierLength), d), (characteristics & kFidDirectory) != 0,
                         d.longAd(kFidIcb)});
    }
    offset += length;
  }
  return entries;
}

std::optional<FileEntry> Reader::findPath(const std::vector<std::string>& components) const {
  FileEntry current = readFileEntry(volume_.root);
  std::set<std::uint32_t> visited = {current.block};
  for (const auto& component : components) {
    if (!current.isDirectory()) return std::nullopt;
    const std::vector<DirectoryEntry> entries = readDirectory(current);
    const DirectoryEntry* entry = matchName(entries, component);
    if (!entry) return std::nullopt;
    current = readFileEntry(entry->icb);
    if (current.isDirectory() && !visited.insert(current.block).second)
      damaged("directory", current.at, "is its own ancestor");
  }
  return current;
}

// Walks with a list of directories still to read rather than recursion, so
// that a deep or looping tree cannot exhaust the stack.
void Reader::walk(const std::function<void(const std::string& path, const DirectoryEntry&)>& visit) const {
  std::vector<std::pair<std::string, FileEntry>> pending = {{"", readFileEntry(volume_.root)}};
  std::set<std::uint32_t> seen = {pending.front().second.block};
  while (!pending.empty()) {
    const auto [path, directory] = std::move(pending.back());
    pending.pop_back();
    for (const auto& child : readDirectory(directory)) {
      const std::string childPath = path + "/" + child.name;
      visit(childPath, child);
      if (!child.isDirectory || !seen.insert(child.icb.block).second) continue;
      FileEntry entry = readFileEntry(child.icb);
      if (entry.isDirectory()) pending.emplace_back(childPath, std::move(entry));
    }
  }
}

std::vector<FileEntry> Reader::filesStartingAt(std::uint32_t block) const {
  std::vector<FileEntry> found;
  std::set<std::uint32_t> seen;
  walk([&](const std::string&, const DirectoryEntry& child) {
    if (child.isDirectory || !seen.insert(child.icb.block).second) return;
    FileEntry entry = readFileEntry(child.icb);
    if (!entry.isDirectory() && !entry.extents.empty() && entry.extents.front().type == 0 &&
        entry.extents.front().block == block)
      found.push_back(std::move(entry));
  });
  return found;
}

std::map<std::uint32_t, std::vector<std::string>> Reader::pathsByEntry() const {
  std::map<std::uint32_t, std::vector<std::string>> names;
  walk([&](const std::string& path, const DirectoryEntry& child) { names[child.icb.block].push_back(path); });
  return names;
}

}  // namespace repack::udf
