// Reading the UDF side of an image (ECMA-167 3rd edition, as restricted by
// the OSTA UDF revisions 1.02 to 2.01): from the anchors to a file's File
// Entry. The reader only finds things and says where they are, as logical
// byte positions (sector * 2048 + offset), so that a plan can patch them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

namespace repack::udf {

constexpr std::uint32_t kBlockSize = 2048;
constexpr std::uint32_t kFirstAnchorSector = 256;

// Descriptor tag identifiers (ECMA-167 3/7.2.1 and 4/7.2.1).
enum TagId : std::uint16_t {
  kAnchorPointer = 2,
  kVolumePointer = 3,
  kPartitionDescriptor = 5,
  kLogicalVolumeDescriptor = 6,
  kTerminatingDescriptor = 8,
  kIntegrityDescriptor = 9,
  kFileSetDescriptor = 256,
  kFileIdentifier = 257,
  kFileEntryTag = 261,
  kExtendedFileEntryTag = 266,
};

// Logical 2048-byte sectors of the image, whatever its layout on disk.
struct SectorSource {
  std::uint64_t sectorCount = 0;
  // Reads `count` whole sectors from `first` on, inside sectorCount; throws
  // on a read error.
  std::function<std::vector<std::uint8_t>(std::uint64_t first, std::uint32_t count)> read;
};

// Descriptor tag (ECMA-167 3/7.2): checksum over bytes 0 to 3 and 5 to 15;
// CRC-16 (x^16+x^12+x^5+1, initial 0) over the CRC length after the tag.
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kTagIdAt = 0;
constexpr std::size_t kTagChecksumAt = 4;
constexpr std::size_t kTagCrcAt = 8;
constexpr std::size_t kTagCrcLengthAt = 10;
constexpr std::size_t kTagLocationAt = 12;  // the sector (or block) it was recorded for
std::uint16_t descriptorCrc(const std::uint8_t* bytes, std::size_t length);
std::uint8_t tagChecksum(const std::uint8_t* tag);
// Renews CRC and checksum of a descriptor after its fields changed; the CRC
// length in its tag must already be right and lie within `length`.
void sealDescriptor(std::uint8_t* descriptor, std::size_t length);

// The partition descriptor's length field (ECMA-167 3/10.5, from the
// descriptor's first byte); the other field positions are in
// fs/udf_internal.h.
constexpr std::size_t kPdLength = 192;

// A partition descriptor as found in one volume descriptor sequence.
struct PartitionPlace {
  std::uint64_t descriptorAt = 0;
  std::uint32_t start = 0;   // first sector of the partition
  std::uint32_t length = 0;  // in blocks
};

// The logical volume integrity descriptor and its one partition's size entry.
struct IntegrityPlace {
  std::uint64_t descriptorAt = 0;
  std::uint64_t sizeAt = 0;  // size table entry of the partition
  std::uint32_t size = 0;
  bool closed = false;
};

// long_ad (ECMA-167 4/14.14.2) without its implementation use.
struct LongAd {
  std::uint32_t length = 0;
  std::uint32_t block = 0;
  std::uint16_t partition = 0;
};

// Sectors that hold volume structures outside the partition.
struct StructureExtent {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::string what;
};

struct Volume {
  std::vector<std::uint32_t> anchorSectors;  // every sector holding an anchor
  // The descriptor sequences and the integrity sequence.
  std::vector<StructureExtent> structures;
  // The partition descriptor of the main sequence, then of the reserve one.
  std::vector<PartitionPlace> partitions;
  IntegrityPlace integrity;
  LongAd fileSet;
  LongAd root;
  std::uint32_t partitionStart() const { return partitions.front().start; }
  std::uint32_t partitionLength() const { return partitions.front().length; }
};

enum class AdForm { Short, Long };

// One allocation descriptor of a file (ECMA-167 4/14.14.1 and 14.14.2).
struct AllocationExtent {
  std::uint64_t descriptorAt = 0;
  std::uint32_t length = 0;  // in bytes
  std::uint8_t type = 0;     // 0: recorded, 1: allocated only, 2: neither
  std::uint32_t block = 0;   // partition-relative
};

// Where a File Entry (ECMA-167 4/14.9) or Extended File Entry (4/14.17)
// keeps what records a file's size and place.
struct FileEntry {
  std::uint64_t at = 0;  // logical byte position of the descriptor
  std::uint32_t block = 0;
  std::uint16_t tagId = 0;
  std::uint8_t fileType = 0;
  std::uint16_t linkCount = 0;  // names that lead to this entry
  AdForm adForm = AdForm::Short;
  std::uint64_t informationLength = 0;
  std::uint64_t logicalBlocksRecorded = 0;
  std::size_t informationLengthAt = 0;  // offsets inside the descriptor
  std::optional<std::size_t> objectSizeAt;  // Extended File Entry only
  std::size_t logicalBlocksRecordedAt = 0;
  std::size_t adLengthAt = 0;
  std::size_t adsAt = 0;
  std::uint32_t adsLength = 0;
  std::vector<AllocationExtent> extents;

  static constexpr std::uint8_t kDirectory = 4;
  static constexpr std::uint8_t kRegularFile = 5;
  bool isDirectory() const { return fileType == kDirectory; }
  std::size_t adSize() const { return adForm == AdForm::Short ? 8 : 16; }
};

struct DirectoryEntry {
  std::string name;  // UTF-8
  bool isDirectory = false;
  LongAd icb;
};

// True when `sector` (2048 bytes read from sector `location`) holds a
// sound anchor volume descriptor pointer recorded for that place.
bool isAnchorAt(const std::uint8_t* sector, std::uint64_t location);

class Reader {
 public:
  // Reads anchors, both descriptor sequences and the integrity descriptor;
  // throws Damage when they are damaged and Unsupported when they are not
  // of a kind handled here, each naming the place.
  explicit Reader(SectorSource source);

  const Volume& volume() const { return volume_; }
  FileEntry readFileEntry(const LongAd& icb) const;
  std::vector<DirectoryEntry> readDirectory(const FileEntry& directory) const;
  // Follows the path from the root; names compare exactly first, then
  // ignoring ASCII case. Nothing when a component is missing.
  std::optional<FileEntry> findPath(const std::vector<std::string>& components) const;
  // Every regular file whose recorded data starts at this partition block,
  // found by walking the whole tree.
  std::vector<FileEntry> filesStartingAt(std::uint32_t block) const;
  // Every path ("/docs/alias.dat") in the tree by the partition block of
  // the file entry its name leads to, found by walking the whole tree once:
  // pycdlib gives several names one entry and leaves its link count at 1.
  std::map<std::uint32_t, std::vector<std::string>> pathsByEntry() const;
  // Reads a file's recorded bytes (a directory's).
  std::vector<std::uint8_t> readContent(const FileEntry& file) const;
  // Calls `visit(at, bytes, length)` for the file's recorded bytes a chunk
  // of at most 1 MiB at a time (for checks after a write).
  void forEachContentChunk(const FileEntry& file,
                           const std::function<void(std::uint64_t at, const std::uint8_t* bytes, std::size_t length)>&
                               visit) const;

 private:
  std::vector<std::uint8_t> readSectors(std::uint64_t first, std::uint32_t count,
                                        const char* what) const;
  void readAnchors();
  std::vector<std::uint8_t> readAnchor(std::uint64_t sector) const;
  void readSequences(const std::vector<std::uint8_t>& anchor, std::uint64_t anchorSector);
  void readIntegrity(std::uint32_t sector, std::uint32_t length);
  void readFileSet();
  std::uint64_t partitionSector(std::uint32_t block, std::uint64_t blocks, const char* what) const;
  // Calls `visit` with every name in the tree and its path, each directory
  // read once.
  void walk(const std::function<void(const std::string& path, const DirectoryEntry&)>& visit) const;

  SectorSource source_;
  Volume volume_;
};

}  // namespace repack::udf
