#include "fs/iso.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "base/status.h"
#include "base/text.h"
#include "fs/iso_internal.h"
#include "fs/names.h"
#include "fs/rockridge.h"

namespace repack::iso {

namespace {

constexpr std::uint64_t kMaxDescriptors = 256;

std::string at(std::uint64_t byte) { return " at byte " + std::to_string(byte); }

// UCS-2 big-endian, as Joliet records names, to UTF-8.
std::string fromUcs2(ByteView name) {
  std::string out;
  for (std::size_t i = 0; i + 1 < name.size; i += 2) appendUtf8(out, name.be16(i));
  return out;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysSince1970(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The seven bytes of 9.1.5: years since 1900, month, day, hour, minute,
// second, and the offset from UTC in 15-minute steps. All zero, or a field
// out of its range, means no date.
std::optional<std::int64_t> recordingDate(ByteView date) {
  const unsigned month = date.u8(1), day = date.u8(2), hour = date.u8(3), minute = date.u8(4), second = date.u8(5);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const auto offset = static_cast<std::int8_t>(date.u8(6));
  const std::int64_t days = daysSince1970(1900 + date.u8(0), month, day);
  return ((days * 24 + hour) * 60 + minute) * 60 + second - offset * 15 * 60;
}

// Genisoimage -XA and PlayStation mastering tools write one in every record.
std::optional<std::uint16_t> xaAttributesOf(ByteView recordBytes) {
  const ByteView area = systemUseOf(recordBytes);
  if (area.size < kXaRecordSize || area.text(kXaSignature, 2) != "XA") return std::nullopt;
  return area.be16(kXaAttributes);
}

Record parseRecord(ByteView bytes, TreeKind kind) {
  Record record;
  record.at = bytes.base;
  record.extAttrLength = bytes.u8(kDrExtAttrLength);
  record.extent = bytes.both32(kDrExtent, "extent location");
  record.size = bytes.both32(kDrDataLength, "data length");
  record.recorded = recordingDate(bytes.sub(kDrRecorded, 7, "recording date"));
  record.flags = bytes.u8(kDrFlags);
  record.unitSize = bytes.u8(kDrUnitSize);
  record.gap = bytes.u8(kDrGap);
  const ByteView name = bytes.sub(kDrName, bytes.u8(kDrNameLength), "file identifier");
  record.isoName = kind == TreeKind::Joliet ? fromUcs2(name) : name.text(0, name.size);
  record.xaAttributes = xaAttributesOf(bytes);
  return record;
}

bool isDotEntry(ByteView bytes) {
  return bytes.u8(kDrNameLength) == 1 && bytes.u8(kDrName) <= 1;
}

// Walks one directory tree, checking every record against its sector and
// its directory, and every extent against the image.
class TreeReader {
 public:
  TreeReader(const Image& image, Tree& tree, RockRidge* rockRidge)
      : image_(image), tree_(tree), rockRidge_(rockRidge) {}

  void read() {
    std::vector<int> pending{0};
    visited_.insert(tree_.nodes[0].record.extent);
    while (!pending.empty()) {
      const int node = pending.back();
      pending.pop_back();
      for (int child : readDirectory(node)) {
        if (tree_.nodes[child].record.isDirectory()) pending.push_back(child);
      }
    }
    // The root's own entries (its attributes among them), once the tree is
    // known to be sound.
    if (rockRidge_ && !rootDot_.empty()) rockRidge_->apply(ByteView(rootDot_, rootDotAt_), tree_.nodes[0].record);
  }

 private:
  void checkExtent(const Record& record) const {
    if (!image_.hasSectors(record.extent, record.sectors())) {
      throw Damage("directory record" + at(record.at) + " points past the end of the image (LBA " +
                   std::to_string(record.extent) + ", " + std::to_string(record.sectors()) + " sectors)");
    }
  }

  std::vector<int> readDirectory(int node) {
    const Record directory = tree_.nodes[static_cast<std::size_t>(node)].record;
    if (directory.size == 0) throw Damage("directory record" + at(directory.at) + " gives its directory length 0");
    checkExtent(directory);
    const Bytes data = image_.readSectors(directory.extent, directory.sectors());
    const ByteView all(data, std::uint64_t{directory.extent} * kSectorSize);
    std::vector<int> children;
    for (std::uint64_t sector = 0; sector < directory.sectors(); ++sector) {
      std::size_t pos = static_cast<std::size_t>(sector * kSectorSize);
      const std::size_t sectorEnd = pos + kSectorSize;
      while (pos < sectorEnd && pos < directory.size && data[pos] != 0) {
        const std::size_t length = data[pos];
        const std::uint64_t where = all.base + pos;
        if (length < kDrMinLength) throw Damage("directory record" + at(where) + " is too short (" + std::to_string(length) + " bytes)");
        if (pos + length > sectorEnd) throw Damage("directory record" + at(where) + " crosses a sector boundary");
        if (pos + length > directory.size) throw Damage("directory record" + at(where) + " runs past the end of its directory");
        const ByteView bytes = all.sub(pos, length, "directory record");
        if (kDrName + bytes.u8(kDrNameLength) > length) {
          throw Damage("directory record" + at(where) + " has a name longer than the record");
        }
        if (!isDotEntry(bytes)) {
          addChild(node, bytes, children);
        } else if (node == 0 && bytes.u8(kDrName) == 0) {
          rootDot_.assign(bytes.data, bytes.data + bytes.size);
          rootDotAt_ = bytes.base;
        }
        pos += length;
      }
    }
    groupSections(node, children);
    showVersionsApart(children);
    return children;
  }

  // The sections of a multi-extent file follow one another in its
  // directory under one name; the file is listed once, by its first. A
  // section whose next one is not there leaves its flag on the last
  // (Tree::sectionsOf), which readers refuse.
  void groupSections(int directory, std::vector<int>& children) {
    std::vector<int> entries;
    int first = -1;  // the first section of a file whose next section is due
    for (int child : children) {
      Node& node = tree_.nodes[static_cast<std::size_t>(child)];
      if (first >= 0 && !node.record.isDirectory() && node.record.isoName == tree_.recordOf(first).isoName) {
        tree_.nodes[static_cast<std::size_t>(first)].laterSections.push_back(child);
      } else {
        entries.push_back(child);
        first = child;
      }
      if ((node.record.flags & kFlagMultiExtent) == 0 || node.record.isDirectory()) first = -1;
    }
    children = entries;
    tree_.nodes[static_cast<std::size_t>(directory)].children = std::move(entries);
  }

  // Several versions of one name in a directory (FILE.DAT;1 and ;2) are
  // shown with their versions; a name in one version, without. Readers
  // take the highest.
  void showVersionsApart(const std::vector<int>& children) {
    std::map<std::string, std::set<std::uint16_t>> versions;
    std::map<std::string, int> highest;
    for (int child : children) {
      const Record& record = tree_.recordOf(child);
      versions[record.plainName()].insert(record.version());
      const auto [best, added] = highest.emplace(record.plainName(), child);
      if (!added && record.version() > tree_.recordOf(best->second).version()) best->second = child;
    }
    for (int child : children) {
      Node& node = tree_.nodes[static_cast<std::size_t>(child)];
      node.record.versionShown = versions[node.record.plainName()].size() > 1;
      const int best = highest[node.record.plainName()];
      node.highestVersion = best == child ? -1 : best;
    }
  }

  void addChild(int parent, ByteView bytes, std::vector<int>& children) {
    Record record = parseRecord(bytes, tree_.kind);
    if (rockRidge_) rockRidge_->apply(bytes, record);
    if (record.relocated) return;  // reached through its CL record instead
    if (record.childLink) followChildLink(record);
    if (record.isDirectory()) {
      checkExtent(record);
      if (!visited_.insert(record.extent).second) {
        throw Damage("directory record" + at(record.at) + " leads back to a directory already read (LBA " +
                     std::to_string(record.extent) + "): the directory tree loops");
      }
    }
    const int index = static_cast<int>(tree_.nodes.size());
    tree_.nodes.push_back(Node{std::move(record), parent, {}, {}, -1});
    tree_.nodes[static_cast<std::size_t>(parent)].children.push_back(index);
    children.push_back(index);
  }

  // A CL record stands for a directory moved elsewhere (RRIP 4.1.5.1);
  // its length is that of the moved directory's "." record.
  void followChildLink(Record& record) {
    const std::uint32_t target = *record.childLink;
    if (target >= image_.sectorCount()) {
      throw Damage("child link" + at(record.at) + " points past the end of the image (LBA " + std::to_string(target) + ")");
    }
    const Bytes sector = image_.readSectors(target, 1);
    const ByteView dot = ByteView(sector, std::uint64_t{target} * kSectorSize).sub(0, kDrMinLength, "directory record");
    record.extent = target;
    record.size = dot.both32(kDrDataLength, "data length");
    record.flags |= kFlagDirectory;
  }

  const Image& image_;
  Tree& tree_;
  RockRidge* rockRidge_;
  std::set<std::uint32_t> visited_;
  Bytes rootDot_;  // the root directory's "." record
  std::uint64_t rootDotAt_ = 0;
};

TreeKind kindOf(ByteView descriptor) {
  if (descriptor.u8(kVdType) == kPrimary) return TreeKind::Primary;
  if (descriptor.u8(kVdVersion) == 2) return TreeKind::Enhanced;
  const std::string escapes = descriptor.text(kVdEscapes, 3);
  if (escapes == "%/@" || escapes == "%/C" || escapes == "%/E") return TreeKind::Joliet;
  return TreeKind::Supplementary;
}

void addPathTables(ByteView descriptor, std::vector<SectorRange>& structures) {
  const std::uint64_t sectors = sectorsFor(descriptor.both32(kVdPathTableSize, "path table size"));
  const std::uint32_t places[] = {descriptor.le32(kVdPathTableL), descriptor.le32(kVdPathTableLOpt),
                                  descriptor.be32(kVdPathTableM), descriptor.be32(kVdPathTableMOpt)};
  for (std::uint32_t place : places) {
    if (place != 0) structures.push_back({place, sectors, "path table"});
  }
}

// A volume descriptor that carries a directory tree: checks it and reads
// its root record.
Tree treeFrom(ByteView descriptor) {
  const std::uint16_t blockSize = descriptor.both16(kVdBlockSize, "logical block size");
  if (blockSize != kSectorSize) {
    throw Damage("volume descriptor" + at(descriptor.base) + " has logical blocks of " + std::to_string(blockSize) +
                 " bytes, not 2048");
  }
  Tree tree;
  tree.kind = kindOf(descriptor);
  tree.descriptorAt = descriptor.base;
  const ByteView root = descriptor.sub(kVdRootRecord, kDrMinLength, "root directory record");
  tree.nodes.push_back(Node{parseRecord(root, tree.kind), -1, {}, {}, -1});
  tree.nodes[0].record.flags |= kFlagDirectory;
  return tree;
}

// The volume recognition sequence after the terminator (ECMA-167 2/9.1)
// says whether a UDF tree is there too.
bool hasUdfAfter(const Image& image, std::uint64_t sector) {
  for (; sector < image.sectorCount(); ++sector) {
    Bytes bytes;
    try {
      bytes = image.readSectors(sector, 1);
    } catch (const Unsupported&) {
      return false;  // a sector that holds no data (Form 2 in a raw image) ends the sequence
    }
    const std::string id(bytes.begin() + 1, bytes.begin() + 6);
    if (id == "NSR02" || id == "NSR03") return true;
    if (id != "BEA01" && id != "BOOT2" && id != "CDW02" && id != "TEA01") return false;
  }
  return false;
}

// A multi-session image (xorriso -dev ... -commit, on a file) keeps the
// newest session's own descriptor set at its start + 16, and a copy of it
// at 16 that names the same root. The copy's space size counts from sector
// 0; the session's own may count from the session's start.
class SessionDescriptors {
 public:
  SessionDescriptors(const Image& image, FileSystem& fs) : image_(image), fs_(fs) {}

  // Adds the session's set to `fs`, when there is one before the root
  // directory and after the set at 16, which ends before `firstAfterSet`.
  void add(std::uint64_t firstAfterSet) {
    const std::uint64_t root = fs_.primary().nodes[0].record.extent;
    const std::uint64_t first = std::max(firstAfterSet, root > kMaxSessionScan ? root - kMaxSessionScan : 0);
    if (root <= first || root > image_.sectorCount()) return;
    Bytes bytes;
    try {
      bytes = image_.readSectors(first, root - first);
    } catch (const Unsupported&) {
      return;  // sectors that hold no data (Form 2 in a raw image) hold no descriptors either
    }
    for (std::uint64_t sector = root; sector-- > first;) {
      const ByteView descriptor = ByteView(bytes, first * kSectorSize).sub((sector - first) * kSectorSize, kSectorSize, "volume descriptor");
      if (namesRoot(descriptor, root)) return addSet(sector);
    }
  }

 private:
  static constexpr std::uint64_t kMaxSessionScan = 1024;  // sectors before the root for descriptors and path tables

  static bool namesRoot(ByteView descriptor, std::uint64_t root) {
    return descriptor.text(kVdStandardId, 5) == "CD001" && descriptor.u8(kVdType) == kPrimary &&
           descriptor.le32(kVdRootRecord + kDrExtent) == root;
  }

  void addSet(std::uint64_t start) {
    fs_.newestPrimarySector = static_cast<std::uint32_t>(start);
    const std::uint64_t end = fs_.spaceSizes.front().value;
    for (std::uint64_t sector = start;; ++sector) {
      if (sector - start == kMaxDescriptors || sector >= image_.sectorCount()) {
        throw Damage("no volume descriptor set terminator after the newest session's descriptors at sector " + std::to_string(start));
      }
      const Bytes bytes = image_.readSectors(sector, 1);
      const ByteView descriptor(bytes, sector * kSectorSize);
      const std::uint8_t type = descriptor.u8(kVdType);
      if (descriptor.text(kVdStandardId, 5) != "CD001") {
        throw Damage("volume descriptor at sector " + std::to_string(sector) + " lacks its CD001 identifier");
      }
      if (type == kTerminator) {
        fs_.structures.push_back({start, sector + 1 - start, "volume descriptors of the newest session"});
        fs_.sessionFirstAfterDescriptors = sector + 1;
        return;
      }
      if (type != kPrimary && type != kSupplementary) continue;
      const std::uint32_t recorded = descriptor.both32(kVdSpaceSize, "volume space size");
      const std::uint32_t countsFrom = recorded <= end ? static_cast<std::uint32_t>(end - recorded) : 0;
      fs_.spaceSizes.push_back({descriptor.base + kVdSpaceSize, std::uint64_t{recorded} + countsFrom, countsFrom});
    }
  }

  const Image& image_;
  FileSystem& fs_;
};

}  // namespace

std::string treeName(TreeKind kind) {
  switch (kind) {
    case TreeKind::Primary: return "primary";
    case TreeKind::Joliet: return "Joliet";
    case TreeKind::Enhanced: return "ISO 9660:1999";
    case TreeKind::Supplementary: return "supplementary";
  }
  return "unknown";
}

bool Record::isRegularFile() const {
  if (isDirectory() || symlink || (flags & kFlagAssociated) != 0) return false;
  return !mode || (*mode & 0170000) == 0100000;
}

std::uint16_t Record::version() const { return splitVersion(isoName).version.value_or(1); }

std::string Record::plainName() const { return longName.empty() ? splitVersion(isoName).name : longName; }

std::string Record::displayName() const {
  return versionShown ? plainName() + ";" + std::to_string(version()) : plainName();
}

std::vector<const Record*> Tree::sectionsOf(int node) const {
  std::vector<const Record*> sections{&recordOf(node)};
  for (int later : nodes[static_cast<std::size_t>(node)].laterSections) sections.push_back(&recordOf(later));
  return sections;
}

std::uint64_t Tree::sizeOf(int node) const {
  std::uint64_t size = 0;
  for (const Record* section : sectionsOf(node)) size += section->size;
  return size;
}

std::uint64_t Tree::sectorsOf(int node) const {
  std::uint64_t sectors = 0;
  for (const Record* section : sectionsOf(node)) sectors += section->sectors();
  return sectors;
}

ByteView systemUseOf(ByteView recordBytes, std::size_t skip) {
  const std::size_t nameLength = recordBytes.u8(kDrNameLength);
  std::size_t start = kDrName + nameLength + (nameLength % 2 == 0 ? 1 : 0) + skip;
  if (start > recordBytes.size) start = recordBytes.size;
  return recordBytes.sub(start, recordBytes.size - start, "system use area");
}

std::string Tree::pathOf(int node) const {
  std::string path;
  for (; node > 0; node = nodes[static_cast<std::size_t>(node)].parent) {
    path = "/" + nodes[static_cast<std::size_t>(node)].record.displayName() + path;
  }
  return path.empty() ? "/" : path;
}

FileSystem FileSystem::read(const Image& image) {
  FileSystem fs;
  fs.structures.push_back({0, kFirstDescriptorSector, "system area"});
  std::uint64_t sector = kFirstDescriptorSector;
  for (;; ++sector) {
    if (sector - kFirstDescriptorSector == kMaxDescriptors) {
      throw Damage("no volume descriptor set terminator in sectors 16 to " + std::to_string(sector - 1));
    }
    if (sector >= image.sectorCount() && sector == kFirstDescriptorSector) {
      throw Damage("too short for an ISO 9660 image (" + std::to_string(image.sectorCount()) + " whole sectors)");
    }
    const Bytes bytes = image.readSectors(sector, 1);
    const ByteView descriptor(bytes, sector * kSectorSize);
    if (descriptor.text(kVdStandardId, 5) != "CD001") {
      if (sector == kFirstDescriptorSector) throw Damage("no ISO 9660 volume descriptor at sector 16 (not an ISO 9660 image)");
      throw Damage("volume descriptor at sector " + std::to_string(sector) + " lacks its CD001 identifier");
    }
    const std::uint8_t type = descriptor.u8(kVdType);
    if (type == kTerminator) break;
    if (type == kBootRecord && descriptor.text(kVdBootSystemId, 23) == "EL TORITO SPECIFICATION") {
      fs.bootCatalog = descriptor.le32(kVdBootCatalog);
    } else if ((type == kPrimary && fs.trees.empty()) || (type == kSupplementary && !fs.trees.empty())) {
      fs.spaceSizes.push_back({descriptor.base + kVdSpaceSize, descriptor.both32(kVdSpaceSize, "volume space size")});
      addPathTables(descriptor, fs.structures);
      Tree tree = treeFrom(descriptor);
      // genisoimage -iso-level 4 gives its enhanced descriptor the primary
      // tree itself: the same records, to be read (and patched) once.
      const bool sharesTree = std::any_of(fs.trees.begin(), fs.trees.end(), [&](const Tree& known) {
        return known.nodes[0].record.extent == tree.nodes[0].record.extent;
      });
      if (!sharesTree) fs.trees.push_back(std::move(tree));
    } else if (type == kSupplementary || type == kPrimary) {
      throw Damage("volume descriptor at sector " + std::to_string(sector) +
                   (type == kPrimary ? " is a second primary one" : " comes before the primary one"));
    }
  }
  if (fs.trees.empty()) throw Damage("no primary volume descriptor in sectors 16 to " + std::to_string(sector));
  fs.structures.push_back({kFirstDescriptorSector, sector + 1 - kFirstDescriptorSector, "volume descriptors"});
  fs.firstAfterDescriptors = sector + 1;
  fs.hasUdf = hasUdfAfter(image, sector + 1);
  fs.newestPrimarySector = static_cast<std::uint32_t>(fs.primary().descriptorAt / kSectorSize);
  SessionDescriptors(image, fs).add(sector + 1);
  for (Tree& tree : fs.trees) {
    if (tree.kind != TreeKind::Primary) {
      TreeReader(image, tree, nullptr).read();
      continue;
    }
    RockRidge rockRidge(image, tree.nodes[0].record, fs.structures);
    TreeReader(image, tree, &rockRidge).read();
  }
  return fs;
}

}  // namespace repack::iso
