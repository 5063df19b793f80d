// Reading an ISO 9660 file system: the volume descriptors from sector 16
// on, and every directory tree they hold (primary, Joliet, ISO 9660:1999),
// with Rock Ridge names in the primary one. The reader only reads; it
// keeps the byte position of every record so that a plan can patch it
// there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sector/image.h"

namespace repack::iso {

// Volume descriptors (ECMA-119 8.1, 8.4, 8.5); byte positions from 0, that
// is BP - 1 of the standard. The fields only the reader needs are in
// fs/iso_internal.h.
constexpr std::uint64_t kFirstDescriptorSector = 16;
constexpr std::size_t kVdType = 0;             // BP 1
constexpr std::size_t kVdStandardId = 1;       // BP 2 to 6, "CD001"
constexpr std::size_t kVdBootSystemId = 7;     // BP 8 to 39, boot record only
constexpr std::size_t kVdBootCatalog = 71;     // BP 72 to 75, El Torito: catalog sector, le32

enum DescriptorType : std::uint8_t { kBootRecord = 0, kPrimary = 1, kSupplementary = 2, kTerminator = 255 };

// Directory record (ECMA-119 9.1), byte positions from 0; the other fields
// are in fs/iso_internal.h.
constexpr std::size_t kDrExtent = 2;         // BP 3 to 10, both32
constexpr std::size_t kDrDataLength = 10;    // BP 11 to 18, both32

constexpr std::uint8_t kFlagDirectory = 0x02;
constexpr std::uint8_t kFlagAssociated = 0x04;
constexpr std::uint8_t kFlagMultiExtent = 0x80;

// The CD-ROM XA system use record (Yellow Book XA 4.3) at the start of a
// record's system use area: 14 bytes, the attributes big-endian at byte
// 4, "XA" at bytes 6 and 7.
constexpr std::size_t kXaRecordSize = 14;
constexpr std::size_t kXaAttributes = 4;
constexpr std::size_t kXaSignature = 6;
constexpr std::uint16_t kXaForm2 = 0x1000;        // the file holds Mode 2 Form 2 sectors
constexpr std::uint16_t kXaInterleaved = 0x2000;  // its sectors interleave with another's (STR video)
constexpr std::uint16_t kXaCdda = 0x4000;         // the entry names an audio track

// The system use area of a directory record (9.1.13): after the name and
// its padding byte, `skip` bytes in.
ByteView systemUseOf(ByteView recordBytes, std::size_t skip = 0);

enum class TreeKind { Primary, Joliet, Enhanced, Supplementary };
std::string treeName(TreeKind kind);

struct Record {
  std::uint64_t at = 0;  // logical byte where the record starts
  std::uint32_t extent = 0;
  std::uint32_t size = 0;
  std::uint8_t flags = 0;
  std::uint8_t extAttrLength = 0;
  std::uint8_t unitSize = 0;
  std::uint8_t gap = 0;
  std::string isoName;   // identifier as recorded; Joliet ones in UTF-8
  std::string longName;  // Rock Ridge NM, empty when there is none
  bool symlink = false;      // Rock Ridge SL
  bool relocated = false;    // Rock Ridge RE: shown elsewhere through a CL
  std::optional<std::uint32_t> childLink;  // Rock Ridge CL
  std::optional<std::uint32_t> mode;       // Rock Ridge PX file mode
  // libisofs' AAIP attributes (AL entries): names as recorded, the first
  // byte a namespace code (4 for "isofs."), and values. The root's come
  // from its "." record.
  std::vector<std::pair<std::string, Bytes>> attributes;
  std::optional<std::int64_t> recorded;    // recording date, seconds since 1970 (UTC)
  std::optional<std::uint16_t> xaAttributes;  // of its CD-ROM XA record, when it has one
  // Another record of its directory has the same plain name in another
  // version, so that listings show the version too.
  bool versionShown = false;

  bool isDirectory() const { return (flags & kFlagDirectory) != 0; }
  bool isRegularFile() const;
  // Whether its XA attributes say it names an audio track (a CD-DA entry).
  bool namesAudioTrack() const { return xaAttributes && (*xaAttributes & kXaCdda) != 0; }
  std::uint64_t sectors() const { return sectorsFor(size); }
  // The version of its identifier; 1 when it records none.
  std::uint16_t version() const;
  // The name without a version: the long name, else the identifier's name
  // proper.
  std::string plainName() const;
  // The name a user sees: the plain name, with ";N" after it where
  // versions have to be told apart.
  std::string displayName() const;
};

struct Node {
  Record record;
  int parent = -1;
  // Its entries, a multi-extent file once, by its first section.
  std::vector<int> children;
  // The sections after the first of a multi-extent file (9.1.6: every
  // section but the last has the flag): nodes of their own, which are
  // in no directory's children.
  std::vector<int> laterSections;
  // Another node of its directory with the same plain name in the highest
  // version, which readers take instead of this one; -1 when it is this.
  int highestVersion = -1;
};

struct Tree {
  TreeKind kind = TreeKind::Primary;
  std::uint64_t descriptorAt = 0;
  std::vector<Node> nodes;  // nodes[0] is the root
  std::string pathOf(int node) const;  // "/DATA/LOGO.INT" in display names
  const Record& recordOf(int node) const { return nodes[static_cast<std::size_t>(node)].record; }
  // The records of the file's data in order: its own, then its later
  // sections. The last still has the multi-extent flag when the directory
  // does not hold the section it announces.
  std::vector<const Record*> sectionsOf(int node) const;
  // The bytes and the sectors of all its sections.
  std::uint64_t sizeOf(int node) const;
  std::uint64_t sectorsOf(int node) const;
};

struct SectorRange {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::string what;
};

struct SpaceSizeField {
  std::uint64_t at = 0;     // logical byte of the both-endian field
  std::uint64_t value = 0;  // the sector the volume ends at
  // The sector the recorded count starts from: 0, or the session's start
  // where xorriso records a session's own size in its own descriptors.
  std::uint32_t countsFrom = 0;

  // What the field records for a volume that ends at `end`.
  std::uint32_t recordedFor(std::uint64_t end) const { return static_cast<std::uint32_t>(end - countsFrom); }
};

struct FileSystem {
  // Of the primary and every supplementary descriptor, at sector 16 and in
  // the newest session's own descriptor set of a multi-session image.
  std::vector<SpaceSizeField> spaceSizes;
  std::vector<Tree> trees;                     // the primary first
  std::optional<std::uint32_t> bootCatalog;    // El Torito catalog sector
  std::vector<SectorRange> structures;         // system area, descriptors, path tables, continuation areas
  bool hasUdf = false;
  std::uint64_t firstAfterDescriptors = 0;     // the sector after the set's terminator
  // The sector of the newest session's own primary descriptor (the one at
  // 16 but in a multi-session image), which boot information tables name.
  std::uint32_t newestPrimarySector = 0;
  // The sector after the terminator of the newest session's own set; 0
  // when the set at 16 is the only one.
  std::uint64_t sessionFirstAfterDescriptors = 0;

  // Throws Damage saying where the image is damaged.
  static FileSystem read(const Image& image);
  const Tree& primary() const { return trees.front(); }
};

}  // namespace repack::iso
