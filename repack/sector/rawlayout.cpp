#include "sector/rawlayout.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include "base/text.h"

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

// Calls `visit(lba, sector)` for each stored sector of [first, end), read
// a batch at a time, until it returns false; returns whether it did.
bool forEachStoredSector(const FileHandle& file, std::uint64_t first, std::uint64_t end,
                         const std::function<bool(std::uint64_t lba, const std::uint8_t* sector)>& visit) {
  if (first >= end) return false;
  ChunkBuffer batch(static_cast<std::size_t>(std::min(kReadBatch, end - first) * cd::kRawSectorSize));
  for (std::uint64_t lba = first; lba < end;) {
    const std::uint64_t count = std::min(kReadBatch, end - lba);
    readRawSectors(file, lba, count, batch.data());
    for (std::uint64_t i = 0; i < count; ++i, ++lba) {
      if (!visit(lba, batch.data() + i * cd::kRawSectorSize)) return true;
    }
  }
  return false;
}

// Copies the part of the encoded sector `index` (counted from the run's
// first sector) that falls inside the requested bytes [at, at + length).
void copyOverlap(const cd::RawSector& sector, std::uint64_t index, std::uint64_t at, std::size_t length,
                 std::uint8_t* out) {
  const std::uint64_t sectorStart = index * cd::kRawSectorSize;
  const std::uint64_t from = std::max(at, sectorStart);
  const std::uint64_t to = std::min<std::uint64_t>(at + length, sectorStart + cd::kRawSectorSize);
  std::copy(sector.begin() + static_cast<std::ptrdiff_t>(from - sectorStart),
            sector.begin() + static_cast<std::ptrdiff_t>(to - sectorStart), out + (from - at));
}

std::optional<bool> fileEndOf(const Edit& edit, std::uint64_t lba) {
  const auto found = edit.fileEnds().find(lba);
  if (found == edit.fileEnds().end()) return std::nullopt;
  return found->second;
}

// True when rewriting would change nothing but EDC and ECC: the same data
// and, where the sector carries one, the same file-end mark.
bool staysAsItIs(const std::uint8_t* original, const std::uint8_t* data, std::uint32_t dataOffset,
                 std::optional<bool> fileEnd) {
  if (!std::equal(data, data + kSectorSize, original + dataOffset)) return false;
  if (!fileEnd || original[cd::kModeAt] != 2) return true;
  return (original[cd::kSubmodeAt] & cd::kSubmodeFileEnd) == (*fileEnd ? cd::kSubmodeFileEnd : 0);
}

// Runs of stored sectors: [first, end), in order, apart.
using SectorRuns = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

SectorRuns joined(SectorRuns runs) {
  std::sort(runs.begin(), runs.end());
  SectorRuns joined;
  for (const auto& run : runs) {
    if (!joined.empty() && run.first <= joined.back().second) {
      joined.back().second = std::max(joined.back().second, run.second);
    } else {
      joined.push_back(run);
    }
  }
  return joined;
}

SectorRuns wholeRuns(const Edit& edit) {
  SectorRuns runs;
  for (const SectorChange& change : edit.sectorChanges()) runs.emplace_back(change.first, change.end());
  return runs;
}

// The parts of [first, end) outside every one of `taken` (in order, apart).
SectorRuns outside(std::uint64_t first, std::uint64_t end, const SectorRuns& taken) {
  SectorRuns parts;
  for (const auto& [from, to] : taken) {
    if (to <= first || from >= end) continue;
    if (from > first) parts.emplace_back(first, from);
    first = std::max(first, to);
  }
  if (first < end) parts.emplace_back(first, end);
  return parts;
}

// Runs of stored sectors the edit's logical changes touch, and the sectors
// it appends, apart from those it writes whole; a logical change inside a
// sector written whole is a planner bug.
SectorRuns touchedRuns(const Edit& edit, std::uint64_t oldSectors, std::uint64_t newSectors) {
  SectorRuns runs;
  for (const Change& change : edit.changes()) {
    if (change.source.length() > 0) runs.emplace_back(change.offset / kSectorSize, (change.end() - 1) / kSectorSize + 1);
  }
  for (const auto& mark : edit.fileEnds()) runs.emplace_back(mark.first, mark.first + 1);
  const SectorRuns whole = wholeRuns(edit);
  for (const auto& [first, end] : runs) {
    if (outside(first, end, whole) != SectorRuns{{first, end}}) {
      throw std::logic_error("a planned change lies in sectors written whole, from sector " + std::to_string(first));
    }
  }
  if (newSectors > oldSectors) {
    const SectorRuns appended = outside(oldSectors, newSectors, whole);
    runs.insert(runs.end(), appended.begin(), appended.end());
  }
  return joined(std::move(runs));
}

// The stored sectors of one run as the edit leaves them, encoded a chunk
// at a time when the writer asks for them: touched sectors get new user
// data, EDC and ECC, appended ones are made whole, and a sector whose data
// stays gives its stored bytes back unchanged (some discs carry
// deliberately wrong EDC that must stay).
class EncodedRun : public Source::Origin {
 public:
  EncodedRun(const FileHandle& file, std::shared_ptr<const Edit> edit, const raw::Geometry& geometry,
             std::uint64_t first, std::uint64_t oldSectors)
      : file_(file), edit_(std::move(edit)), geometry_(geometry), first_(first), oldSectors_(oldSectors) {}

  void read(std::uint64_t at, std::uint8_t* out, std::size_t length) const override {
    const std::uint64_t firstIndex = at / cd::kRawSectorSize;
    const std::uint64_t endIndex = (at + length - 1) / cd::kRawSectorSize + 1;
    const std::uint64_t firstLba = first_ + firstIndex;
    const ChunkBuffer stored = readStored(firstLba, first_ + endIndex);
    const ChunkBuffer data = newData(firstLba, first_ + endIndex, stored);
    for (std::uint64_t index = firstIndex; index < endIndex; ++index) {
      const std::uint64_t lba = first_ + index;
      const std::uint8_t* original = lba < oldSectors_ ? stored.data() + (lba - firstLba) * cd::kRawSectorSize : nullptr;
      copyOverlap(encoded(lba, original, data.data() + (lba - firstLba) * kSectorSize), index, at, length, out);
    }
  }

 private:
  ChunkBuffer readStored(std::uint64_t first, std::uint64_t end) const {
    const std::uint64_t present = std::min(end, oldSectors_);
    ChunkBuffer stored(static_cast<std::size_t>((present > first ? present - first : 0) * cd::kRawSectorSize));
    if (stored.size() > 0) readRawSectors(file_, first, present - first, stored.data());
    return stored;
  }

  // The new data of the logical sectors [first, end): their old data (zeros
  // past the old end) with the edit's bytes laid over it, each change read
  // once for all of them.
  ChunkBuffer newData(std::uint64_t first, std::uint64_t end, const ChunkBuffer& stored) const {
    ChunkBuffer data(static_cast<std::size_t>((end - first) * kSectorSize));
    const std::uint64_t present = std::max(first, std::min(end, oldSectors_));
    for (std::uint64_t lba = first; lba < present; ++lba) {
      std::copy_n(stored.data() + (lba - first) * cd::kRawSectorSize + geometry_.dataOffset, kSectorSize,
                  data.data() + (lba - first) * kSectorSize);
    }
    std::fill(data.data() + (present - first) * kSectorSize, data.data() + data.size(), 0);
    const std::uint64_t start = first * kSectorSize;
    const std::uint64_t stop = end * kSectorSize;
    const auto& changes = edit_->changes();
    auto change = std::partition_point(changes.begin(), changes.end(), [&](const Change& c) { return c.end() <= start; });
    for (; change != changes.end() && change->offset < stop; ++change) {
      const std::uint64_t from = std::max(start, change->offset);
      const std::uint64_t to = std::min(stop, change->end());
      change->source.read(from - change->offset, data.data() + (from - start), static_cast<std::size_t>(to - from));
    }
    return data;
  }

  cd::RawSector encoded(std::uint64_t lba, const std::uint8_t* original, const std::uint8_t* data) const {
    const std::optional<bool> fileEnd = fileEndOf(*edit_, lba);
    if (!original) return raw::appendedSector(geometry_.trackMode, lba, data, fileEnd.value_or(false));
    if (staysAsItIs(original, data, geometry_.dataOffset, fileEnd)) {
      cd::RawSector same;
      std::copy_n(original, cd::kRawSectorSize, same.begin());
      return same;
    }
    // Only the user data, what is computed from it and the end mark
    // change; the sync, the header and the rest of the subheader stay.
    return raw::rewrittenSector(original, lba, data, fileEnd);
  }

  const FileHandle& file_;
  std::shared_ptr<const Edit> edit_;
  raw::Geometry geometry_;
  std::uint64_t first_;
  std::uint64_t oldSectors_;
};

// Sectors written whole: each one's bytes after the header as the edit
// gives them, with its sync, its header for its address, and what the
// sector coder computes for its form.
class XaRun : public Source::Origin {
 public:
  explicit XaRun(SectorChange change) : change_(std::move(change)) {}

  void read(std::uint64_t at, std::uint8_t* out, std::size_t length) const override {
    const std::uint64_t firstIndex = at / cd::kRawSectorSize;
    const std::uint64_t endIndex = (at + length - 1) / cd::kRawSectorSize + 1;
    ChunkBuffer xa(static_cast<std::size_t>((endIndex - firstIndex) * cd::kXaSectorSize));
    change_.sectors.read(firstIndex * cd::kXaSectorSize, xa.data(), xa.size());
    for (std::uint64_t index = firstIndex; index < endIndex; ++index) {
      const cd::RawSector sector = cd::encodeXaSector(static_cast<std::uint32_t>(change_.first + index),
                                                      xa.data() + (index - firstIndex) * cd::kXaSectorSize);
      copyOverlap(sector, index, at, length, out);
    }
  }

 private:
  SectorChange change_;
};

std::uint64_t endOfWholeSectors(const Edit& edit) {
  return edit.sectorChanges().empty() ? 0 : edit.sectorChanges().back().end();
}

// Bytes of the file itself from `from` on, as they are before the edit.
class FileBytes : public Source::Origin {
 public:
  FileBytes(const FileHandle& file, std::uint64_t from) : file_(file), from_(from) {}
  void read(std::uint64_t at, std::uint8_t* out, std::size_t length) const override {
    if (!file_.readAt(from_ + at, out, length)) throw Damage("the image ends before byte " + std::to_string(from_ + at + length));
  }

 private:
  const FileHandle& file_;
  std::uint64_t from_;
};

// The file's length after the data track grows by `sectors`, and the
// region that moves the tracks after it, from sector `from` on, that far.
FileEdit withLaterTracksMoved(const FileHandle& file, std::uint64_t from, std::uint64_t sectors) {
  const std::uint64_t at = raw::Geometry::sectorAt(from);
  const std::uint64_t length = file.length() - at;
  FileEdit fileEdit;
  fileEdit.newLength = file.length() + sectors * cd::kRawSectorSize;
  if (length > 0) {
    FileRegion moved{at + sectors * cd::kRawSectorSize, Source::computed(std::make_shared<FileBytes>(file, at), length)};
    moved.movesFileBytes = true;
    moved.movedFrom = at;
    fileEdit.regions.push_back(std::move(moved));
  }
  return fileEdit;
}

}  // namespace

std::unique_ptr<RawLayout> RawLayout::detect(const FileHandle& file) {
  const std::uint64_t length = file.length();
  Bytes head(static_cast<std::size_t>(std::min<std::uint64_t>(length, raw::kRawProbeSize)));
  if (file.readAt(0, head.data(), head.size())) {
    if (const auto why = raw::unreadableRawFormat(length, head.data(), head.size())) throw Failure(Status::Damaged, file.path(), *why);
  }
  cd::RawSector first;
  cd::RawSector descriptors;
  if (!file.readAt(0, first.data(), first.size()) ||
      !file.readAt(raw::Geometry::sectorAt(16), descriptors.data(), descriptors.size()))
    return nullptr;
  const auto geometry = raw::detectRawGeometry(length, first.data(), descriptors.data());
  return geometry ? std::make_unique<RawLayout>(*geometry) : nullptr;
}

std::uint64_t RawLayout::wholeSectors(std::uint64_t fileLength) const { return fileLength / cd::kRawSectorSize; }

std::uint64_t RawLayout::firstFreeSector(std::uint64_t fileLength) const {
  return (fileLength + cd::kRawSectorSize - 1) / cd::kRawSectorSize;
}

std::uint64_t RawLayout::dataSectors(const FileHandle& file, const Edit& edit) const {
  const std::uint64_t whole = wholeSectors(file.length());
  return edit.laterTracksFrom() ? std::min(whole, *edit.laterTracksFrom()) : whole;
}

void RawLayout::read(const FileHandle& file, std::uint64_t first, std::uint64_t count,
                     std::uint8_t* out) const {
  forEachStoredSector(file, first, first + count, [&](std::uint64_t lba, const std::uint8_t* stored) {
    raw::requireDataSector(stored, lba);
    std::copy_n(stored + geometry_.dataOffset, kSectorSize, out + (lba - first) * kSectorSize);
    return true;
  });
}

raw::TrackSector RawLayout::classify(const std::uint8_t* sector, std::uint64_t lba,
                                     std::optional<std::uint64_t> endByCueSheet) const {
  return raw::classifyForTrack(sector, geometry_.trackMode, endByCueSheet && lba < *endByCueSheet);
}

std::optional<std::string> RawLayout::otherTrackIn(const FileHandle& file, std::uint64_t first, std::uint64_t end,
                                                   std::optional<std::uint64_t> endByCueSheet) const {
  std::optional<std::string> other;
  forEachStoredSector(file, first, end, [&](std::uint64_t lba, const std::uint8_t* stored) {
    const raw::TrackSector sector = classify(stored, lba, endByCueSheet);
    if (sector.kind != raw::TrackSector::Kind::Empty) other = "raw sector " + std::to_string(lba) + " " + sector.what;
    return !other;
  });
  return other;
}

// Appended sectors continue the data track only when it ends in its data
// or in an empty postgap; after an audio track (or a track of another
// mode) they would not. A CD's sectors name their addresses up to its
// last, and the later tracks that move take their sectors after it.
DataTrackReach RawLayout::reach(const FileHandle& file, const TrackQuestion& question) const {
  const std::uint64_t whole = wholeSectors(file.length());
  DataTrackReach reach;
  reach.end = question.laterTracksFrom ? std::min(whole, *question.laterTracksFrom) : whole;
  reach.firstFree = question.laterTracksFrom ? reach.end : firstFreeSector(file.length());
  reach.laterSectors = whole - reach.end;
  reach.mostSectors = raw::kLastAddressableLba + 1 - std::min(reach.laterSectors, raw::kLastAddressableLba + 1);
  reach.namedByCdHeaders = true;
  reach.otherTrack = otherTrackIn(file, question.postgapFrom, reach.end, question.endByCueSheet);
  if (reach.end > 0) {
    const cd::RawSector last = readRawSector(file, reach.end - 1);
    const raw::TrackSector sector = classify(last.data(), reach.end - 1, question.endByCueSheet);
    if (sector.kind == raw::TrackSector::Kind::OtherTrack) {
      reach.endsInOtherTrack = "raw sector " + std::to_string(reach.end - 1) + " " + sector.what;
    }
  }
  return reach;
}

std::vector<std::string> RawLayout::describe(const FileHandle& file, const Edit& edit) const {
  std::vector<std::string> lines;
  for (const Change& change : edit.changes()) {
    if (change.source.length() == 0) continue;
    const std::uint64_t first = change.offset / kSectorSize, last = (change.end() - 1) / kSectorSize;
    const std::string at = "at byte " + num(geometry_.dataAt(first) + change.offset % kSectorSize);
    const std::string where = first == last ? "in raw sector " + num(first) + " " + at
                                            : "in raw sectors " + num(first) + " to " + num(last) + " (" + at +
                                                  ", then at byte " + num(geometry_.dataOffset) + " of each sector)";
    lines.push_back("would write " + num(change.source.length()) + " bytes " + where + ", with new EDC and ECC: " + change.what);
  }
  for (const auto& [lba, isEnd] : edit.fileEnds()) {
    if (auto line = describeMark(file, lba, isEnd, dataSectors(file, edit))) lines.push_back(std::move(*line));
  }
  for (const SectorChange& change : edit.sectorChanges()) {
    lines.push_back("would write raw sectors " + num(change.first) + " to " + num(change.end() - 1) + " whole (bytes " +
                    num(raw::Geometry::sectorAt(change.first)) + " to " + num(raw::Geometry::sectorAt(change.end()) - 1) +
                    "), each with its sync, header and the EDC (and ECC) of its form: " + change.what);
  }
  const std::uint64_t oldSectors = dataSectors(file, edit);
  if (edit.sectorCount() > oldSectors && edit.laterTracksFrom()) {
    const std::uint64_t grown = edit.sectorCount() - oldSectors, end = file.length() / cd::kRawSectorSize;
    lines.push_back("would grow the data track from " + num(oldSectors) + " to " + num(edit.sectorCount()) +
                    " raw sectors, each inserted sector encoded whole, and move raw sectors " + num(oldSectors) + " to " +
                    num(end - 1) + " (the tracks after it, bytes " + num(raw::Geometry::sectorAt(oldSectors)) + " to " +
                    num(file.length() - 1) + ") " + num(grown) + " sectors later, byte for byte");
  } else if (edit.sectorCount() > oldSectors) {
    lines.push_back("would grow the image from " + num(oldSectors) + " to " + num(edit.sectorCount()) + " raw sectors (" +
                    num(edit.sectorCount() * cd::kRawSectorSize) + " bytes), each appended sector encoded whole");
  }
  return lines;
}

std::optional<std::string> RawLayout::describeMark(const FileHandle& file, std::uint64_t lba, bool isEnd,
                                                   std::uint64_t dataEnd) const {
  if (geometry_.trackMode == cd::SectorMode::Mode1) return std::nullopt;  // Mode 1 sectors carry no marks
  const std::string bytes = "subheader bytes " + std::to_string(raw::Geometry::sectorAt(lba) + cd::kSubmodeAt) + " and " +
                            std::to_string(raw::Geometry::sectorAt(lba) + cd::kSubmodeAt + 4);
  if (lba >= dataEnd) {
    if (!isEnd) return std::nullopt;
    return "would set the end-of-record and end-of-file bits of appended raw sector " + std::to_string(lba) + " (" + bytes + ")";
  }
  const cd::RawSector stored = readRawSector(file, lba);
  const bool marked = (stored[cd::kSubmodeAt] & cd::kSubmodeFileEnd) == cd::kSubmodeFileEnd;
  const bool unmarked = (stored[cd::kSubmodeAt] & cd::kSubmodeFileEnd) == 0;
  if (isEnd ? marked : unmarked) return std::nullopt;
  return std::string("would ") + (isEnd ? "set" : "clear") + " the end-of-record and end-of-file bits of raw sector " +
         std::to_string(lba) + " (" + bytes + ")";
}

void RawLayout::readXa(const FileHandle& file, std::uint64_t first, std::uint64_t count, std::uint8_t* out) const {
  forEachStoredSector(file, first, first + count, [&](std::uint64_t lba, const std::uint8_t* stored) {
    const auto mode = cd::sectorMode(stored);
    if (!mode || *mode == cd::SectorMode::Mode1) {
      throw Unsupported("raw sector " + std::to_string(lba) + " is not a Mode 2 sector (audio, Mode 1 or no sync pattern)");
    }
    std::copy_n(stored + cd::kSubheaderAt, cd::kXaSectorSize, out + (lba - first) * cd::kXaSectorSize);
    return true;
  });
}

bool RawLayout::hasForm2Sectors(const FileHandle& file, std::uint64_t first, std::uint64_t count) const {
  if (!storesXaSectors()) return false;
  const std::uint64_t end = std::min(first + count, wholeSectors(file.length()));
  return forEachStoredSector(file, first, end, [](std::uint64_t, const std::uint8_t* stored) {
    return cd::sectorMode(stored) != cd::SectorMode::Mode2Form2;
  });
}

FileEdit RawLayout::toFile(const FileHandle& file, const Edit& edit) const {
  if (!edit.sectorChanges().empty() && !storesXaSectors()) {
    throw std::logic_error("sectors planned whole in an image that does not store Mode 2 sectors");
  }
  const std::uint64_t oldSectors = dataSectors(file, edit);
  const std::uint64_t newSectors = std::max({oldSectors, edit.sectorCount(), endOfWholeSectors(edit)});
  const auto logical = std::make_shared<const Edit>(edit);
  FileEdit fileEdit;
  fileEdit.newLength = std::max(file.length(), newSectors * cd::kRawSectorSize);
  if (edit.laterTracksFrom() && newSectors > oldSectors) fileEdit = withLaterTracksMoved(file, oldSectors, newSectors - oldSectors);
  fileEdit.sectorSize = cd::kRawSectorSize;
  for (const auto& [first, end] : touchedRuns(edit, oldSectors, newSectors)) {
    const auto run = std::make_shared<EncodedRun>(file, logical, geometry_, first, oldSectors);
    fileEdit.regions.push_back({raw::Geometry::sectorAt(first), Source::computed(run, (end - first) * cd::kRawSectorSize)});
  }
  for (const SectorChange& change : edit.sectorChanges()) {
    fileEdit.regions.push_back({raw::Geometry::sectorAt(change.first),
                                Source::computed(std::make_shared<XaRun>(change), change.count * cd::kRawSectorSize)});
  }
  std::sort(fileEdit.regions.begin(), fileEdit.regions.end(),
            [](const FileRegion& a, const FileRegion& b) { return a.offset < b.offset; });
  return fileEdit;
}

}  // namespace repack
