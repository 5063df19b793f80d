#include "sector/layout.h"

#include <algorithm>
#include <stdexcept>

#include "base/status.h"
#include "base/text.h"

namespace repack {

namespace {
constexpr std::uint64_t kMostRecordedSectors = 0xFFFFFFFFu;  // an ISO 9660 record's LBA is 32 bits
}  // namespace

void SectorLayout::readXa(const FileHandle&, std::uint64_t, std::uint64_t, std::uint8_t*) const {
  throw Unsupported("the image holds no raw Mode 2 sectors");
}

bool SectorLayout::hasForm2Sectors(const FileHandle&, std::uint64_t, std::uint64_t) const { return false; }

std::uint64_t PlainLayout::wholeSectors(std::uint64_t fileLength) const { return fileLength / kSectorSize; }

std::uint64_t PlainLayout::firstFreeSector(std::uint64_t fileLength) const { return sectorsFor(fileLength); }

void PlainLayout::read(const FileHandle& file, std::uint64_t first, std::uint64_t count,
                       std::uint8_t* out) const {
  if (!file.readAt(first * kSectorSize, out, count * kSectorSize)) {
    throw Damage("sector " + std::to_string(first + count - 1) + " lies past the end of the image");
  }
}

FileEdit PlainLayout::toFile(const FileHandle& file, const Edit& edit) const {
  if (!edit.sectorChanges().empty()) throw std::logic_error("sectors planned whole in an image of 2048-byte sectors");
  if (edit.laterTracksFrom()) throw std::logic_error("tracks shifted in an image of 2048-byte sectors");
  FileEdit fileEdit;
  fileEdit.newLength = std::max(file.length(), edit.sectorCount() * kSectorSize);
  for (const Change& change : edit.changes()) fileEdit.regions.push_back({change.offset, change.source});
  return fileEdit;
}

std::vector<std::string> PlainLayout::describe(const FileHandle& file, const Edit& edit) const {
  std::vector<std::string> lines;
  for (const Change& change : edit.changes()) {
    lines.push_back("would write " + num(change.source.length()) + " bytes at byte " + num(change.offset) + ": " + change.what);
  }
  if (edit.sectorCount() * kSectorSize > file.length()) {
    lines.push_back("would grow the image to " + num(edit.sectorCount()) + " sectors");
  }
  return lines;
}

DataTrackReach PlainLayout::reach(const FileHandle& file, const TrackQuestion&) const {
  DataTrackReach reach;
  reach.end = wholeSectors(file.length());
  reach.firstFree = firstFreeSector(file.length());
  reach.mostSectors = kMostRecordedSectors;
  return reach;
}

}  // namespace repack
