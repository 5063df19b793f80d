#include "plan/hybrid.h"

#include <algorithm>

#include "base/crc.h"
#include "base/status.h"
#include "fs/iso.h"

namespace repack {
namespace {

constexpr std::uint64_t kBlock = 512;  // the disk sectors partition tables count in

// MBR, byte positions from 0.
constexpr std::size_t kMbrBootAddress = 432;  // isohybrid: boot image LBA * 4; GRUB2: that + 4 (le64)
constexpr std::size_t kMbrPartitions = 446;   // four 16-byte entries
constexpr std::size_t kMbrEntrySize = 16;
constexpr std::size_t kEntryType = 4;
constexpr std::size_t kEntryChsEnd = 5;
constexpr std::size_t kEntryStart = 8;   // le32
constexpr std::size_t kEntryBlocks = 12;  // le32

// GPT header at LBA 1 (UEFI 2.x 5.3.2), positions inside the header.
constexpr std::size_t kGptHeaderAt = 512;
constexpr std::size_t kGptHeaderSize = 12;
constexpr std::size_t kGptHeaderCrc = 16;
constexpr std::size_t kGptMyLba = 24;
constexpr std::size_t kGptAlternateLba = 32;
constexpr std::size_t kGptLastUsable = 48;
constexpr std::size_t kGptEntriesLba = 72;
constexpr std::size_t kGptEntryCount = 80;
constexpr std::size_t kGptEntrySize = 84;
constexpr std::size_t kGptEntriesCrc = 88;
// A partition entry (UEFI 5.3.3).
constexpr std::size_t kGptTypeGuid = 0;
constexpr std::size_t kGptFirstLba = 32;
constexpr std::size_t kGptLastLba = 40;
constexpr std::size_t kMaxGptEntriesBytes = 1 << 20;

std::uint64_t le64At(const Bytes& bytes, std::size_t at) { return ByteView(bytes, 0).le64(at); }

void sealGptHeader(Bytes& header) {
  const std::size_t size = ByteView(header, 0).le32(kGptHeaderSize);
  putLe32(header.data() + kGptHeaderCrc, 0);
  putLe32(header.data() + kGptHeaderCrc, crc32Ieee(header.data(), size));
}

bool inUse(const Bytes& entries, std::size_t at) {
  return std::any_of(entries.begin() + static_cast<std::ptrdiff_t>(at + kGptTypeGuid),
                     entries.begin() + static_cast<std::ptrdiff_t>(at + kGptTypeGuid + 16), [](std::uint8_t b) { return b != 0; });
}

// Cylinder, head and sector of a block in a geometry, as MBR entries
// record them, the cylinder held at 1023 past their reach.
Bytes chsOf(std::uint64_t block, std::uint32_t heads, std::uint32_t sectors) {
  std::uint64_t cylinder = block / (heads * sectors);
  std::uint32_t head = static_cast<std::uint32_t>(block / sectors % heads);
  std::uint32_t sector = static_cast<std::uint32_t>(block % sectors + 1);
  if (cylinder > 1023) {
    cylinder = 1023;
    head = heads - 1;
    sector = sectors;
  }
  return Bytes{static_cast<std::uint8_t>(head), static_cast<std::uint8_t>((sector & 0x3F) | ((cylinder >> 2) & 0xC0)),
               static_cast<std::uint8_t>(cylinder & 0xFF)};
}

// Whether a planned change already takes some of these bytes.
bool taken(const Edit& edit, std::uint64_t offset, std::uint64_t length) {
  return std::any_of(edit.changes().begin(), edit.changes().end(),
                     [&](const Change& change) { return change.offset < offset + length && offset < change.end(); });
}

}  // namespace

SystemAreaTables SystemAreaTables::read(const Image& image, ByteView head) {
  SystemAreaTables tables;
  if (head.u8(510) == 0x55 && head.u8(511) == 0xAA) {
    tables.mbr_.assign(head.data, head.data + kBlock);
    for (std::size_t at = kMbrPartitions; at < kMbrPartitions + 4 * kMbrEntrySize; at += kMbrEntrySize) {
      const MbrEntry entry{at, head.le32(at + kEntryStart), head.le32(at + kEntryBlocks)};
      if (entry.blocks > 0 || head.u8(at + kEntryType) != 0) tables.mbrEntries_.push_back(entry);
    }
  }
  if (head.text(kGptHeaderAt, 8) != "EFI PART") return tables;
  tables.unreadGpt_ = true;  // until it checks out
  const ByteView header = head.sub(kGptHeaderAt, kBlock, "GPT header");
  const std::uint32_t headerSize = header.le32(kGptHeaderSize);
  const std::uint64_t entriesAt = header.le64(kGptEntriesLba) * kBlock;
  const std::uint64_t entriesBytes = std::uint64_t{header.le32(kGptEntryCount)} * header.le32(kGptEntrySize);
  if (headerSize < 92 || headerSize > kBlock || header.le32(kGptEntrySize) < 128 || entriesBytes > kMaxGptEntriesBytes ||
      entriesAt / kSectorSize >= image.sectorCount() || !image.hasSectors(entriesAt / kSectorSize, sectorsFor(entriesAt % kSectorSize + entriesBytes))) {
    return tables;
  }
  Gpt gpt{Bytes(header.data, header.data + kBlock), image.readBytes(entriesAt, entriesBytes), header.le64(kGptAlternateLba)};
  Bytes unsealed = gpt.header;
  putLe32(unsealed.data() + kGptHeaderCrc, 0);
  const bool sound = crc32Ieee(unsealed.data(), headerSize) == header.le32(kGptHeaderCrc) &&
                     crc32Ieee(gpt.entries.data(), gpt.entries.size()) == header.le32(kGptEntriesCrc);
  if (sound) tables.gpt_ = std::move(gpt);
  tables.unreadGpt_ = !sound;
  return tables;
}

std::optional<std::uint64_t> SystemAreaTables::partitionWithOwnTree(const Image& image) const {
  for (const MbrEntry& entry : mbrEntries_) {
    const std::uint64_t first = entry.start / (kSectorSize / kBlock);
    if (entry.start == 0 || entry.start % (kSectorSize / kBlock) != 0 || first + iso::kFirstDescriptorSector >= image.sectorCount()) continue;
    const Bytes descriptor = image.readSectors(first + iso::kFirstDescriptorSector, 1);
    if (ByteView(descriptor, 0).text(iso::kVdStandardId, 5) == "CD001" && descriptor[iso::kVdType] == iso::kPrimary) return first;
  }
  return std::nullopt;
}

void SystemAreaTables::planMove(Plan& plan, const Image& image, std::uint32_t from, std::uint32_t to,
                                std::uint64_t oldSectors, std::uint64_t newSectors) const {
  planBootAddress(plan, image, from, to);
  const std::uint64_t added = newSectors > oldSectors ? (newSectors - oldSectors) * (kSectorSize / kBlock) : 0;
  const bool mbrGrew = added > 0 && planMbrGrowth(plan, added);
  const bool gptGrew = added > 0 && planGptGrowth(plan, image, newSectors * (kSectorSize / kBlock));
  if (mbrGrew || gptGrew) {
    plan.note(image.path() + ": the partition that starts at sector 0 grows to the new end of the image, so that it covers the moved data");
  }
  const bool others = unreadGpt_ || hasOtherGptPartitions() ||
                      std::any_of(mbrEntries_.begin(), mbrEntries_.end(), [&](const MbrEntry& e) { return !(mbrGrew && growsFromZero(e)); });
  if (!others) return;
  plan.warn(image.path() + (mbrGrew || gptGrew ? ": the other partitions in the system area are left alone; they do not cover the moved data"
                                               : ": the partition table in the system area is left alone; its partitions do not cover the moved file"));
}

// GPT partitions that do not start at block 0, which a put leaves alone.
bool SystemAreaTables::hasOtherGptPartitions() const {
  if (!gpt_) return false;
  const std::size_t size = ByteView(gpt_->header, 0).le32(kGptEntrySize);
  for (std::size_t at = 0; at + size <= gpt_->entries.size(); at += size) {
    if (inUse(gpt_->entries, at) && le64At(gpt_->entries, at + kGptFirstLba) != 0) return true;
  }
  return false;
}

// isohybrid and GRUB2 MBRs load the boot image from an address patched
// into them; an address that names the moved file's old place follows it.
void SystemAreaTables::planBootAddress(Plan& plan, const Image& image, std::uint32_t from, std::uint32_t to) const {
  if (mbr_.empty() || from == to) return;
  const std::uint64_t address = le64At(mbr_, kMbrBootAddress);
  const std::uint64_t blocksPerSector = kSectorSize / kBlock;
  std::uint64_t moved = 0;
  if (address == std::uint64_t{from} * blocksPerSector) moved = std::uint64_t{to} * blocksPerSector;         // isohybrid
  if (address == std::uint64_t{from} * blocksPerSector + 4) moved = std::uint64_t{to} * blocksPerSector + 4;  // GRUB2
  if (moved == 0) return;
  Bytes bytes(8);
  putLe64(bytes.data(), moved);
  plan.edit.add(kMbrBootAddress, std::move(bytes), "boot image address in the MBR");
  plan.note(image.path() + ": the MBR's address of the boot image follows it to LBA " + std::to_string(to));
}

// The partition that covers the file system from sector 0; a GPT's
// protective entry starts at 1.
bool SystemAreaTables::growsFromZero(const MbrEntry& entry) const {
  return entry.start == 0 && entry.blocks > 0 && mbr_[entry.at + kEntryType] != 0xEE;
}

bool SystemAreaTables::planMbrGrowth(Plan& plan, std::uint64_t blocksAdded) const {
  bool grew = false;
  for (const MbrEntry& entry : mbrEntries_) {
    if (!growsFromZero(entry)) continue;
    Bytes bytes(mbr_.begin() + static_cast<std::ptrdiff_t>(entry.at), mbr_.begin() + static_cast<std::ptrdiff_t>(entry.at + kMbrEntrySize));
    const std::uint64_t blocks = std::min<std::uint64_t>(0xFFFFFFFFu, entry.blocks + blocksAdded);
    putLe32(bytes.data() + kEntryBlocks, static_cast<std::uint32_t>(blocks));
    // The end's cylinder, head and sector follow too, in the geometry they were recorded in.
    for (const auto& [heads, sectors] : {std::pair<std::uint32_t, std::uint32_t>{64, 32}, {255, 63}}) {
      const Bytes oldEnd = chsOf(entry.blocks - 1, heads, sectors);
      if (!std::equal(oldEnd.begin(), oldEnd.end(), bytes.begin() + kEntryChsEnd)) continue;
      const Bytes newEnd = chsOf(blocks - 1, heads, sectors);
      std::copy(newEnd.begin(), newEnd.end(), bytes.begin() + kEntryChsEnd);
      break;
    }
    plan.edit.add(entry.at, std::move(bytes), "MBR partition " + std::to_string((entry.at - kMbrPartitions) / kMbrEntrySize + 1) + " size");
    grew = true;
  }
  return grew;
}

// The backup header and array move to the image's new end; the primary
// header names them there, its last usable block and the partition from
// block 0 move by as much, and both CRCs are renewed.
bool SystemAreaTables::planGptGrowth(Plan& plan, const Image& image, std::uint64_t newBlocks) const {
  if (!gpt_ || newBlocks - 1 <= gpt_->alternate) return false;
  const std::uint64_t shift = newBlocks - 1 - gpt_->alternate;
  Bytes header = gpt_->header, entries = gpt_->entries;
  const ByteView fields(header, kGptHeaderAt);
  const std::size_t headerSize = fields.le32(kGptHeaderSize), entrySize = fields.le32(kGptEntrySize);
  const std::uint64_t primaryEntries = fields.le64(kGptEntriesLba);
  bool grew = false;
  for (std::size_t at = 0; at + entrySize <= entries.size(); at += entrySize) {
    if (!inUse(entries, at) || le64At(entries, at + kGptFirstLba) != 0) continue;
    putLe64(entries.data() + at + kGptLastLba, le64At(entries, at + kGptLastLba) + shift);
    grew = true;
  }
  putLe64(header.data() + kGptAlternateLba, newBlocks - 1);
  putLe64(header.data() + kGptLastUsable, fields.le64(kGptLastUsable) + shift);
  putLe32(header.data() + kGptEntriesCrc, crc32Ieee(entries.data(), entries.size()));
  sealGptHeader(header);

  const std::uint64_t entryBlocks = (entries.size() + kBlock - 1) / kBlock;
  if (entryBlocks + 2 > newBlocks) {
    throw Failure(Status::Other, image.path(), "the backup GPT's partition array (" + std::to_string(entryBlocks) +
                                                   " blocks) does not fit at the new end of the image");
  }
  const std::uint64_t backupEntries = newBlocks - 1 - entryBlocks;
  Bytes backup = header;
  putLe64(backup.data() + kGptMyLba, newBlocks - 1);
  putLe64(backup.data() + kGptAlternateLba, 1);
  putLe64(backup.data() + kGptEntriesLba, backupEntries);
  sealGptHeader(backup);
  header.resize(headerSize);
  backup.resize(headerSize);
  // A GPT that names places where the put changes other bytes (a UDF
  // anchor on the last sector, an array over the MBR) is refused.
  auto add = [&](std::uint64_t offset, Bytes bytes, const std::string& what) {
    if (taken(plan.edit, offset, bytes.size())) {
      throw Failure(Status::Other, image.path(), "the " + what + " would lie where the put changes other bytes; this tool does not move it");
    }
    plan.edit.add(offset, std::move(bytes), what);
  };
  add(kGptHeaderAt, std::move(header), "primary GPT header");
  if (grew) add(primaryEntries * kBlock, entries, "primary GPT partition array");
  add(backupEntries * kBlock, std::move(entries), "backup GPT partition array");
  add((newBlocks - 1) * kBlock, std::move(backup), "backup GPT header");
  plan.note(image.path() + ": the backup GPT moves to the new end of the image");
  return grew;
}

}  // namespace repack
