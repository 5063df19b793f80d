#include "plan/udfupdate.h"

#include <algorithm>

namespace repack {
namespace {

// The longest extent one allocation descriptor can record, kept to whole
// blocks (ECMA-167 4/14.14.1.1: 30 bits of length).
constexpr std::uint64_t kMaxExtentLength = (std::uint64_t{1} << 30) - udf::kBlockSize;

// One change from the first to the last byte that differs, so that a plan
// names each descriptor it changes once.
void addDifferences(Edit& edit, std::uint64_t at, const Bytes& before, const Bytes& after,
                    const std::string& what) {
  const auto first = std::mismatch(after.begin(), after.end(), before.begin()).first;
  if (first == after.end()) return;
  const auto last = std::mismatch(after.rbegin(), after.rend(), before.rbegin()).first.base();
  edit.add(at + static_cast<std::uint64_t>(first - after.begin()), Bytes(first, last), what);
}

// Plans one 32-bit field of a descriptor changed and its tag renewed.
void planField(Edit& edit, const Image& image, std::uint64_t descriptorAt, std::uint64_t fieldAt,
               std::uint32_t value, const std::string& what) {
  const Bytes before = image.readBytes(descriptorAt, udf::kBlockSize);
  Bytes after = before;
  putLe32(after.data() + (fieldAt - descriptorAt), value);
  udf::sealDescriptor(after.data(), after.size());
  addDifferences(edit, descriptorAt, before, after, what);
}

}  // namespace

void UdfUpdate::refuse(Status status, const std::string& reason) const {
  throw Failure(status, image().path(), reason);
}

// The file entry's sector, as read, with the new sizes and allocation
// descriptors (one per 1 GiB extent, the last one exactly as long as the
// data), the bytes of dropped descriptors cleared and the tag renewed.
Bytes UdfUpdate::entryWithPlacement(Bytes sector, const UdfPlacement& placement) const {
  const udf::FileEntry& entry = file_->entry;
  std::uint8_t* bytes = sector.data();
  const std::uint64_t block = placement.firstSector - volume().partitionStart();

  std::vector<std::pair<std::uint32_t, std::uint32_t>> extents;  // length, block
  for (std::uint64_t done = 0; done < placement.size; done += kMaxExtentLength) {
    const std::uint64_t length = std::min(kMaxExtentLength, placement.size - done);
    extents.emplace_back(static_cast<std::uint32_t>(length),
                         static_cast<std::uint32_t>(block + done / udf::kBlockSize));
  }
  const std::size_t adsLength = extents.size() * entry.adSize();
  if (entry.adsAt + adsLength > udf::kBlockSize)
    refuse(Status::NoRoom, "the UDF entry of " + file_->name + " has no room for " +
                               std::to_string(extents.size()) + " allocation descriptors");
  std::fill(bytes + entry.adsAt + adsLength, bytes + entry.adsAt + std::max<std::size_t>(adsLength, entry.adsLength), 0);
  for (std::size_t i = 0; i < extents.size(); ++i) {
    std::uint8_t* ad = bytes + entry.adsAt + i * entry.adSize();
    if (i >= entry.extents.size()) std::fill(ad, ad + entry.adSize(), 0);
    putLe32(ad, extents[i].first);
    putLe32(ad + 4, extents[i].second);
    if (entry.adForm == udf::AdForm::Long) putLe16(ad + 8, 0);
  }
  putLe32(bytes + entry.adLengthAt, static_cast<std::uint32_t>(adsLength));

  putLe64(bytes + entry.informationLengthAt, placement.size);
  if (entry.objectSizeAt) {
    const std::uint64_t objectSize = ByteView(sector, 0).le64(*entry.objectSizeAt);
    putLe64(bytes + *entry.objectSizeAt, objectSize - entry.informationLength + placement.size);
  }
  putLe64(bytes + entry.logicalBlocksRecordedAt, sectorsFor(placement.size));
  putLe16(bytes + udf::kTagCrcLengthAt, static_cast<std::uint16_t>(entry.adsAt + adsLength - udf::kTagSize));
  udf::sealDescriptor(bytes, sector.size());
  return sector;
}

void UdfUpdate::plan(Edit& edit, const UdfPlacement& placement) const {
  const udf::Volume& volume = this->volume();
  if (placement.size > 0 && placement.firstSector < volume.partitionStart())
    refuse(Status::NoRoom, "the new place of " + file_->name + " lies before the UDF partition");
  const Bytes before = image().readBytes(file_->entry.at, udf::kBlockSize);
  addDifferences(edit, file_->entry.at, before, entryWithPlacement(before, placement), "UDF file entry of " + file_->name);
  const std::uint64_t end = placement.firstSector + sectorsFor(placement.size);
  if (placement.size > 0 && end > std::uint64_t{volume.partitionStart()} + volume.partitionLength())
    planPartitionGrowth(edit, placement);
  // Readers look for an anchor on the last sector, even when only the tail
  // padding of a moved empty file grew the image.
  if (placement.newImageSectors > placement.oldImageSectors) planEndAnchor(edit, placement.newImageSectors - 1);
}

// The partition grows to reach the end of the moved data, in both
// sequences and in the integrity descriptor. Anchors in the sectors it
// grows over (genisoimage fills its whole tail padding with them) are
// cleared, so that no anchor lies inside the partition, and a new one is
// written on the new last sector.
void UdfUpdate::planPartitionGrowth(Edit& edit, const UdfPlacement& placement) const {
  const udf::Volume& volume = this->volume();
  const std::uint64_t oldEnd = std::uint64_t{volume.partitionStart()} + volume.partitionLength();
  const std::uint64_t newLength = placement.firstSector + sectorsFor(placement.size) - volume.partitionStart();
  if (newLength > 0xFFFFFFFFu) refuse(Status::NoRoom, "the UDF partition cannot grow past 2^32 blocks");
  if (!volume.integrity.closed)
    refuse(Status::Other, "the UDF volume is not closed; its partition cannot be grown safely");
  const std::uint64_t newEnd = volume.partitionStart() + newLength;
  for (const auto& structure : volume.structures)
    if (structure.first < newEnd && structure.first + structure.count > oldEnd)
      refuse(Status::Other, "the UDF " + structure.what + " at sector " + std::to_string(structure.first) +
                                " lies behind the partition, which would have to grow over it");

  const auto length = static_cast<std::uint32_t>(newLength);
  for (std::size_t i = 0; i < volume.partitions.size(); ++i) {
    const auto& partition = volume.partitions[i];
    planField(edit, image(), partition.descriptorAt, partition.descriptorAt + udf::kPdLength, length,
              i == 0 ? "UDF partition length (main sequence)" : "UDF partition length (reserve sequence)");
  }
  const auto& integrity = volume.integrity;
  planField(edit, image(), integrity.descriptorAt, integrity.sizeAt, length, "UDF integrity descriptor size table");
  // Anchors under the file's own data (when it grows at its place), or under
  // that of files put before it, are overwritten by that data; only those
  // between the partition and a moved file are cleared.
  const std::uint64_t end = std::min(placement.firstSector, placement.oldImageSectors);
  planAnchorsCleared(edit, oldEnd, std::min(end, placement.earlierDataFrom));
  planAnchorsCleared(edit, std::max(oldEnd, placement.earlierDataEnd), end);
}

// A copy of the anchor the volume was read through (sector 256 may be
// unsound), recorded for the new last sector.
void UdfUpdate::planEndAnchor(Edit& edit, std::uint64_t last) const {
  Bytes anchor = image().readBytes(std::uint64_t{volume().anchorSectors.front()} * udf::kBlockSize, udf::kBlockSize);
  putLe32(anchor.data() + udf::kTagLocationAt, static_cast<std::uint32_t>(last));
  udf::sealDescriptor(anchor.data(), anchor.size());
  addDifferences(edit, last * udf::kBlockSize, Bytes(udf::kBlockSize, 0), anchor, "UDF end anchor");
}

// Consecutive anchors are cleared in one change, from the bytes read to
// find them. A sector that cannot be read as data (audio in a raw image)
// holds no anchor.
void UdfUpdate::planAnchorsCleared(Edit& edit, std::uint64_t first, std::uint64_t end) const {
  auto anchorAt = [this](std::uint64_t sector) {
    try {
      Bytes bytes = image().readSectors(sector, 1);
      if (udf::isAnchorAt(bytes.data(), sector)) return bytes;
    } catch (const Unsupported&) {
    }
    return Bytes();
  };
  Bytes run;  // the anchors from runStart on, back to back
  std::uint64_t runStart = 0;
  auto clearRun = [&](std::uint64_t runEnd) {
    if (run.empty()) return;
    addDifferences(edit, runStart * udf::kBlockSize, run, Bytes(run.size(), 0),
                   "UDF anchors at sectors " + std::to_string(runStart) + " to " + std::to_string(runEnd - 1) +
                       " cleared (now inside the partition)");
    run.clear();
  };
  for (std::uint64_t sector = first; sector < end; ++sector) {
    const Bytes anchor = anchorAt(sector);
    if (anchor.empty()) {
      clearRun(sector);
      continue;
    }
    if (run.empty()) runStart = sector;
    run.insert(run.end(), anchor.begin(), anchor.end());
  }
  clearRun(end);
}

}  // namespace repack
