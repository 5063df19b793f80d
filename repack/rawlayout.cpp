#include "rawlayout.h"

#include <algorithm>
#include <map>
#include <optional>

namespace repack {
namespace {

// Sectors read at once, so that a large file is not held twice in memory.
constexpr std::uint64_t kReadBatch = 256;

// Reads `count` stored sectors from `lba` on; they must be wholly present.
void readRawSectors(const FileHandle& file, std::uint64_t lba, std::uint64_t count, std::uint8_t* out) {
  if (!file.readAt(raw::Geometry::sectorAt(lba), out, static_cast<std::size_t>(count * cd::kRawSectorSize)))
    throw Damage("raw sector " + std::to_string(lba + count - 1) + " lies past the end of the image");
}

cd::RawSector readRawSector(const FileHandle& file, std::uint64_t lba) {
  cd::RawSector sector;
  readRawSectors(file, lba, 1, sector.data());
  return sector;
}

// Runs `action`, turning a RawSectorError into Failure(status) naming the file.
template <typename Action>
auto withRawErrors(const FileHandle& file, Status status, Action action) {
  try {
    return action();
  } catch (const raw::RawSectorError& error) {
    throw Failure(status, file.path(), error.what());
  }
}

// Every logical sector a plan touches, with its new user data: the old
// data (zeros past the old end) with the plan's bytes laid over it.
struct TouchedSector {
  std::optional<cd::RawSector> original;  // as stored, for sectors that exist
  Bytes data;
};

using TouchedSectors = std::map<std::uint64_t, TouchedSector>;

// Calls `visit(lba, offsetInSector, bytes, length)` for each piece of a
// change that falls in one logical sector.
template <typename Visit>
void forEachSectorPiece(const Change& change, Visit visit) {
  for (std::uint64_t done = 0; done < change.bytes.size();) {
    const std::uint64_t at = change.offset + done;
    const std::size_t inSector = static_cast<std::size_t>(at % kSectorSize);
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(kSectorSize - inSector, change.bytes.size() - done));
    visit(at / kSectorSize, inSector, change.bytes.data() + done, length);
    done += length;
  }
}

TouchedSector& touch(TouchedSectors& sectors, const FileHandle& file, std::uint64_t lba,
                     std::uint64_t oldSectors, std::uint32_t dataOffset) {
  auto [it, added] = sectors.try_emplace(lba);
  TouchedSector& sector = it->second;
  if (added) {
    sector.data.assign(kSectorSize, 0);
    if (lba < oldSectors) {
      sector.original = readRawSector(file, lba);
      std::copy_n(sector.original->begin() + dataOffset, kSectorSize, sector.data.begin());
    }
  }
  return sector;
}

// Sectors whose file-end mark the plan sets count as touched too.
TouchedSectors touchedSectors(const FileHandle& file, const Plan& plan, std::uint64_t oldSectors,
                              std::uint32_t dataOffset) {
  TouchedSectors sectors;
  for (const Change& change : plan.changes()) {
    forEachSectorPiece(change, [&](std::uint64_t lba, std::size_t inSector, const std::uint8_t* bytes,
                                   std::size_t length) {
      TouchedSector& sector = touch(sectors, file, lba, oldSectors, dataOffset);
      std::copy_n(bytes, length, sector.data.begin() + static_cast<std::ptrdiff_t>(inSector));
    });
  }
  for (const auto& [lba, isEnd] : plan.fileEnds()) touch(sectors, file, lba, oldSectors, dataOffset);
  return sectors;
}

std::optional<bool> fileEndOf(const Plan& plan, std::uint64_t lba) {
  const auto found = plan.fileEnds().find(lba);
  if (found == plan.fileEnds().end()) return std::nullopt;
  return found->second;
}

// True when rewriting would change nothing but EDC and ECC: the same data
// and, where the sector carries one, the same file-end mark.
bool staysAsItIs(const TouchedSector& sector, std::uint32_t dataOffset, std::optional<bool> fileEnd) {
  const cd::RawSector& original = *sector.original;
  if (!std::equal(sector.data.begin(), sector.data.end(), original.begin() + dataOffset)) return false;
  if (!fileEnd || original[cd::kModeAt] != 2) return true;
  return (original[cd::kSubmodeAt] & cd::kSubmodeFileEnd) == (*fileEnd ? cd::kSubmodeFileEnd : 0);
}

// Adds a region, joining it to the previous one when they meet.
void addRegion(FileEdit& edit, std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
  if (!edit.regions.empty()) {
    FileRegion& last = edit.regions.back();
    if (last.offset + last.bytes.size() == offset) {
      last.bytes.insert(last.bytes.end(), bytes, bytes + length);
      return;
    }
  }
  edit.regions.push_back({offset, Bytes(bytes, bytes + length)});
}

}  // namespace

std::unique_ptr<RawLayout> RawLayout::detect(const FileHandle& file) {
  const std::uint64_t length = file.length();
  cd::RawSector first;
  cd::RawSector descriptors;
  if (!file.readAt(0, first.data(), first.size()) ||
      !file.readAt(raw::Geometry::sectorAt(16), descriptors.data(), descriptors.size()))
    return nullptr;
  const auto geometry = raw::detectRawGeometry(length, first.data(), descriptors.data());
  return geometry ? std::make_unique<RawLayout>(*geometry) : nullptr;
}

std::uint64_t RawLayout::wholeSectors(std::uint64_t fileLength) const {
  return fileLength / cd::kRawSectorSize;
}

std::uint64_t RawLayout::firstFreeSector(std::uint64_t fileLength) const {
  return (fileLength + cd::kRawSectorSize - 1) / cd::kRawSectorSize;
}

void RawLayout::read(const FileHandle& file, std::uint64_t first, std::uint64_t count,
                     std::uint8_t* out) const {
  Bytes batch;
  for (std::uint64_t done = 0; done < count;) {
    const std::uint64_t sectors = std::min(kReadBatch, count - done);
    batch.resize(static_cast<std::size_t>(sectors * cd::kRawSectorSize));
    readRawSectors(file, first + done, sectors, batch.data());
    for (std::uint64_t i = 0; i < sectors; ++i) {
      const std::uint8_t* stored = batch.data() + i * cd::kRawSectorSize;
      withRawErrors(file, Status::Other, [&] { raw::requireDataSector(stored, first + done + i); });
      std::copy_n(stored + geometry_.dataOffset, kSectorSize, out + (done + i) * kSectorSize);
    }
    done += sectors;
  }
}

// Appended sectors continue the data track only when the image ends in
// it; after an audio track (or a track of another mode) they would not.
void RawLayout::requireDataTrackAtEnd(const FileHandle& file, std::uint64_t sectors) const {
  const cd::RawSector last = readRawSector(file, sectors - 1);
  const auto mode = cd::sectorMode(last.data());
  const bool sameTrack = mode && (*mode == cd::SectorMode::Mode1) == (geometry_.trackMode == cd::SectorMode::Mode1);
  if (!sameTrack) {
    throw Failure(Status::NoRoom, file.path(),
                  "the image does not end in its data track (raw sector " + std::to_string(sectors - 1) +
                      " is audio or of another mode), so nothing can be appended to it");
  }
}

FileEdit RawLayout::toFile(const FileHandle& file, const Plan& plan) const {
  const std::uint64_t oldSectors = wholeSectors(file.length());
  const std::uint64_t newSectors = std::max(oldSectors, plan.sectorCount());
  if (newSectors > oldSectors) requireDataTrackAtEnd(file, oldSectors);
  const TouchedSectors touched = touchedSectors(file, plan, oldSectors, geometry_.dataOffset);
  FileEdit edit;
  edit.newLength = std::max(file.length(), newSectors * cd::kRawSectorSize);
  for (const auto& entry : touched) {
    // Plain names, not structured bindings: a C++17 lambda cannot capture those.
    const std::uint64_t lba = entry.first;
    const auto& sector = entry.second;
    if (!sector.original) break;
    // Only the user data, what is computed from it and the end mark; the
    // sync, the header and the rest of the subheader keep their bytes. A
    // sector that would only get fresh EDC and ECC is not touched at all:
    // some discs carry deliberately wrong EDC that must stay.
    const std::optional<bool> fileEnd = fileEndOf(plan, lba);
    if (staysAsItIs(sector, geometry_.dataOffset, fileEnd)) continue;
    const cd::RawSector rewritten = withRawErrors(
        file, Status::Other, [&] { return raw::rewrittenSector(sector.original->data(), lba, sector.data.data(), fileEnd); });
    const std::size_t from = fileEnd ? cd::kSubheaderAt : geometry_.dataOffset;
    addRegion(edit, raw::Geometry::sectorAt(lba) + from, rewritten.data() + from, cd::kRawSectorSize - from);
  }
  const Bytes empty(kSectorSize, 0);
  for (std::uint64_t lba = oldSectors; lba < newSectors; ++lba) {
    const auto found = touched.find(lba);
    const Bytes& data = found == touched.end() ? empty : found->second.data;
    const cd::RawSector appended = withRawErrors(file, Status::NoRoom, [&] {
      return raw::appendedSector(geometry_.trackMode, lba, data.data(), fileEndOf(plan, lba).value_or(false));
    });
    addRegion(edit, raw::Geometry::sectorAt(lba), appended.data(), appended.size());
  }
  return edit;
}

}  // namespace repack
