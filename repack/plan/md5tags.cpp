#include "plan/md5tags.h"

#include <algorithm>
#include <map>
#include <string>

#include "base/md5.h"
#include "base/status.h"

namespace repack {
namespace {

constexpr std::size_t kDigestSize = 16;
constexpr std::size_t kHexDigits = 32;
constexpr std::uint64_t kChunkSectors = 32;
const std::string kSuperblockTag = "libisofs_sb_checksum_tag_v1";
const std::string kTreeTag = "libisofs_tree_checksum_tag_v1";
const std::string kSessionTag = "libisofs_checksum_tag_v1";
const std::string kRelocatedSuperblockTag = "libisofs_rlsb32_checksum_tag_v1";
// AAIP names start with a namespace code; 4 stands for "isofs.".
const std::string kArrayAttribute = "\x04" "ca";
const std::string kIndexAttribute = "\x04" "cx";

// A tag's first line: "ID pos=N range_start=N range_size=N [next=N]
// md5=HEX self=HEX", as words.
struct TagLine {
  std::string id;
  std::map<std::string, std::string> fields;

  static TagLine parse(const Bytes& block) {
    TagLine line;
    const auto end = std::find(block.begin(), block.end(), '\n');
    if (end == block.end()) return line;
    const std::string text(block.begin(), end);
    std::size_t pos = 0;
    for (bool first = true; pos < text.size(); first = false) {
      const std::size_t space = std::min(text.find(' ', pos), text.size());
      const std::string word = text.substr(pos, space - pos);
      pos = space + 1;
      const std::size_t equals = word.find('=');
      if (first) {
        line.id = word;
      } else if (equals != std::string::npos) {
        line.fields[word.substr(0, equals)] = word.substr(equals + 1);
      }
    }
    return line;
  }

  std::optional<std::uint64_t> number(const std::string& name) const {
    const auto field = fields.find(name);
    if (field == fields.end() || field->second.empty() || field->second.size() > 10 ||
        field->second.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    return std::stoull(field->second);
  }
};

[[noreturn]] void refuse(const Image& image, const std::string& reason) {
  throw Failure(Status::Other, image.path(), "the image's MD5 checksum tags (xorriso -md5 on) " + reason + "; this tool cannot refresh them");
}

// A big-endian number of an attribute value: a length byte, then that many bytes.
std::optional<std::uint64_t> lengthPrefixed(const Bytes& value, std::size_t& pos) {
  if (pos >= value.size() || value[pos] > 8 || value.size() - pos - 1 < value[pos]) return std::nullopt;
  std::uint64_t number = 0;
  const std::size_t length = value[pos++];
  for (std::size_t i = 0; i < length; ++i) number = number << 8 | value[pos++];
  return number;
}

const Bytes* attribute(const iso::Record& record, const std::string& name) {
  for (const auto& [recorded, value] : record.attributes) {
    if (recorded == name) return &value;
  }
  return nullptr;
}

// The image as the plan leaves it: sectors past the old end read as zeros.
class PlannedSectors {
 public:
  PlannedSectors(const Image& image, const Plan& plan) : image_(image), plan_(plan) {}

  Bytes read(std::uint64_t first, std::uint64_t count) const {
    const std::uint64_t present = first < image_.sectorCount() ? std::min(count, image_.sectorCount() - first) : 0;
    Bytes bytes = present > 0 ? image_.readSectors(first, present) : Bytes();
    bytes.resize(static_cast<std::size_t>(count * kSectorSize), 0);
    const std::uint64_t begin = first * kSectorSize, end = begin + bytes.size();
    for (const Change& change : plan_.edit.changes()) {
      if (change.end() <= begin || change.offset >= end) continue;
      const std::uint64_t from = std::max(begin, change.offset), to = std::min(end, change.end());
      change.source.read(from - change.offset, bytes.data() + (from - begin), static_cast<std::size_t>(to - from));
    }
    return bytes;
  }

 private:
  const Image& image_;
  const Plan& plan_;
};

// The tag block with its md5= digest and the self= digest over the line up
// to that digest.
Bytes withDigest(Bytes block, const Md5Digest& digest) {
  const std::string text(block.begin(), std::find(block.begin(), block.end(), '\n'));
  const std::size_t md5 = text.find(" md5=") + 5;
  const std::size_t self = text.find(" self=") + 6;
  const std::string hex = hexOf(digest);
  std::copy(hex.begin(), hex.end(), block.begin() + static_cast<std::ptrdiff_t>(md5));
  Md5 line;
  line.update(block.data(), md5 + kHexDigits);
  const std::string selfHex = hexOf(line.digest());
  std::copy(selfHex.begin(), selfHex.end(), block.begin() + static_cast<std::ptrdiff_t>(self));
  return block;
}

void putDigest(Bytes& bytes, std::size_t at, const Md5Digest& digest) {
  std::copy(digest.begin(), digest.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// The checksum array's entry for the replaced file: its index (isofs.cx,
// a big-endian number) and the digest of its new data.
struct FileChecksum {
  std::size_t index = 0;
  Md5Digest digest{};
};

std::optional<FileChecksum> fileChecksum(const PlannedSectors& planned, const std::vector<const iso::Record*>& records,
                                         std::uint32_t entries, std::uint64_t sector, std::uint64_t size) {
  for (const iso::Record* record : records) {
    const Bytes* value = attribute(*record, kIndexAttribute);
    if (!value || value->empty() || value->size() > 4) continue;
    std::uint64_t index = 0;
    for (std::uint8_t byte : *value) index = index << 8 | byte;
    if (index == 0 || index + 1 >= entries) continue;  // the first and last entries are the session's
    Md5 data;
    for (std::uint64_t done = 0; done < size; done += kChunkSectors * kSectorSize) {
      const Bytes chunk = planned.read(sector + done / kSectorSize, kChunkSectors);
      data.update(chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - done)));
    }
    return FileChecksum{static_cast<std::size_t>(index), data.digest()};
  }
  return std::nullopt;
}

// The array with the session's digest first, the file's in its place, and
// last the digest over all entries before it.
Bytes refreshedArray(Bytes array, std::uint32_t entries, const Md5Digest& session, const std::vector<FileChecksum>& files) {
  putDigest(array, 0, session);
  for (const FileChecksum& file : files) putDigest(array, file.index * kDigestSize, file.digest);
  Md5 all;
  all.update(array.data(), (entries - 1) * kDigestSize);
  putDigest(array, (entries - 1) * kDigestSize, all.digest());
  return array;
}

}  // namespace

std::optional<ChecksumTags> ChecksumTags::read(const Image& image, const iso::FileSystem& fs) {
  ChecksumTags tags;
  // Each tag names where it lies and where the next one is.
  auto tagAt = [&](std::uint64_t sector, const std::string& id, Tag& tag) {
    if (sector >= image.sectorCount()) return std::optional<TagLine>();
    Bytes block = image.readSectors(sector, 1);
    TagLine line = TagLine::parse(block);
    if (line.id != id || line.number("pos") != sector || line.fields["md5"].size() != kHexDigits ||
        line.fields["self"].size() != kHexDigits) {
      return std::optional<TagLine>();
    }
    tag = Tag{sector, std::move(block)};
    return std::optional<TagLine>(std::move(line));
  };
  std::uint64_t superblockSector = fs.firstAfterDescriptors;
  Tag relocated;
  if (const std::optional<TagLine> line = tagAt(superblockSector, kRelocatedSuperblockTag, relocated)) {
    const std::uint64_t sessionStart = fs.newestPrimarySector - iso::kFirstDescriptorSector;
    if (line->number("range_start") != 0u || line->number("range_size") != relocated.sector ||
        line->number("session_start") != sessionStart || fs.sessionFirstAfterDescriptors == 0) {
      refuse(image, "of several sessions do not lead to the newest one");
    }
    tags.relocated_ = std::move(relocated);
    superblockSector = fs.sessionFirstAfterDescriptors;
  }
  const std::optional<TagLine> superblock = tagAt(superblockSector, kSuperblockTag, tags.superblock_);
  if (!superblock) {
    if (tags.relocated_) refuse(image, "of several sessions do not lead to the newest one");
    return std::nullopt;
  }
  const std::optional<TagLine> tree = tagAt(superblock->number("next").value_or(0), kTreeTag, tags.tree_);
  const std::optional<TagLine> session = tree ? tagAt(tree->number("next").value_or(0), kSessionTag, tags.session_) : std::nullopt;
  if (!session) refuse(image, "do not lead from the superblock tag to a tree and a session tag");
  tags.start_ = superblock->number("range_start").value_or(~0ull);
  for (const auto& [line, tag] : {std::pair{&*superblock, &tags.superblock_}, {&*tree, &tags.tree_}, {&*session, &tags.session_}}) {
    if (line->number("range_start") != tags.start_ || tags.start_ > tag->sector || line->number("range_size") != tag->sector - tags.start_) {
      refuse(image, "cover other sectors than the ones before them");
    }
  }
  tags.array_ = tags.arrayOf(image, fs.primary().nodes[0].record);
  return tags;
}

// Where the root's isofs.ca attribute puts the checksum array: it must
// count from the tags' start, lie between the tree and the session tag, and
// hold MD5 entries.
std::optional<ChecksumTags::ChecksumArray> ChecksumTags::arrayOf(const Image& image, const iso::Record& root) const {
  const Bytes* value = attribute(root, kArrayAttribute);
  if (!value) return std::nullopt;
  std::size_t pos = 0;
  const auto start = lengthPrefixed(*value, pos), end = lengthPrefixed(*value, pos), count = lengthPrefixed(*value, pos),
             size = lengthPrefixed(*value, pos);
  const std::string type(value->begin() + static_cast<std::ptrdiff_t>(std::min(pos, value->size())), value->end());
  // Numbers of up to 8 bytes: the array's bounds are checked by division,
  // as its size in bytes could pass 64 bits.
  if (!start || !end || !count || !size || *start != start_ || *size != kDigestSize || type != "MD5" || *count < 2 ||
      *count > 0xFFFFFFFFu || *end <= tree_.sector || *end >= session_.sector ||
      *count > (session_.sector - *end) * (kSectorSize / kDigestSize)) {
    refuse(image, "record a checksum array of a layout not handled");
  }
  return ChecksumArray{*end, static_cast<std::uint32_t>(*count)};
}

void ChecksumTags::refresh(Plan& plan, const Image& image, const std::vector<FilePlan>& files) const {
  const PlannedSectors planned(image, plan);
  if (relocated_) {
    Md5 head;
    for (std::uint64_t sector = 0; sector < relocated_->sector; sector += kChunkSectors) {
      const Bytes chunk = planned.read(sector, std::min(kChunkSectors, relocated_->sector - sector));
      head.update(chunk.data(), chunk.size());
    }
    plan.edit.add(relocated_->sector * kSectorSize, withDigest(relocated_->block, head.digest()), "MD5 tag of the descriptors at sector 16");
  }
  std::vector<FileChecksum> checksums;
  for (const FilePlan& file : files) {
    if (!array_) break;
    const std::optional<FileChecksum> checksum = fileChecksum(planned, file.records, array_->count, file.sector, file.size);
    if (checksum) checksums.push_back(*checksum);
  }
  const std::uint64_t arraySectors = array_ ? sectorsFor(std::uint64_t{array_->count} * kDigestSize) : 0;
  // One pass over the session: each tag and the array take the digest of
  // the sectors before them, as those read once refreshed.
  Bytes superblock, tree, array;
  Md5 session;
  for (std::uint64_t sector = start_; sector < session_.sector;) {
    const std::uint64_t count = std::min(kChunkSectors, session_.sector - sector);
    Bytes chunk = planned.read(sector, count);
    for (std::uint64_t i = 0; i < count; ++i, ++sector) {
      std::uint8_t* bytes = chunk.data() + i * kSectorSize;
      if (sector == superblock_.sector) {
        superblock = withDigest(superblock_.block, session.digest());
        std::copy(superblock.begin(), superblock.end(), bytes);
      } else if (sector == tree_.sector) {
        tree = withDigest(tree_.block, session.digest());
        std::copy(tree.begin(), tree.end(), bytes);
      } else if (array_ && sector >= array_->sector && sector < array_->sector + arraySectors) {
        if (sector == array_->sector) array = refreshedArray(planned.read(sector, arraySectors), array_->count, session.digest(), checksums);
        const auto from = array.begin() + static_cast<std::ptrdiff_t>((sector - array_->sector) * kSectorSize);
        std::copy(from, from + kSectorSize, bytes);
      }
      session.update(bytes, kSectorSize);
    }
  }
  plan.edit.add(superblock_.sector * kSectorSize, std::move(superblock), "MD5 superblock checksum tag");
  plan.edit.add(tree_.sector * kSectorSize, std::move(tree), "MD5 tree checksum tag");
  if (array_) plan.edit.add(array_->sector * kSectorSize, std::move(array), "MD5 checksum array");
  plan.edit.add(session_.sector * kSectorSize, withDigest(session_.block, session.digest()), "MD5 session checksum tag");
  plan.note("warning: " + image.path() + ": refreshed the MD5 checksum tags xorriso recorded (superblock, tree and session" +
            std::string(checksums.empty() ? ")" : checksums.size() == 1 ? ", and the file's checksum)" : ", and the files' checksums)"));
}

}  // namespace repack
