// The sector layout of raw 2352-byte images: logical sectors are the user
// data of Mode 1 or Mode 2 Form 1 sectors, and every sector a plan touches
// is re-encoded whole (EDC, ECC) while untouched sectors stay byte for byte.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sector/layout.h"
#include "sector/rawsector.h"

namespace repack {

class RawLayout : public SectorLayout {
 public:
  explicit RawLayout(raw::Geometry geometry) : geometry_(geometry) {}
  // The raw layout when the file is a raw image, else nothing. Throws
  // Failure(Damaged) for a raw image of a form it cannot read.
  static std::unique_ptr<RawLayout> detect(const FileHandle& file);

  const raw::Geometry& geometry() const { return geometry_; }
  std::uint64_t wholeSectors(std::uint64_t fileLength) const override;
  std::uint64_t firstFreeSector(std::uint64_t fileLength) const override;
  void read(const FileHandle& file, std::uint64_t first, std::uint64_t count,
            std::uint8_t* out) const override;
  FileEdit toFile(const FileHandle& file, const Edit& edit) const override;
  std::vector<std::string> describe(const FileHandle& file, const Edit& edit) const override;
  DataTrackReach reach(const FileHandle& file, const TrackQuestion& question) const override;
  bool hasTracks() const override { return true; }

  bool storesXaSectors() const override { return geometry_.trackMode != cd::SectorMode::Mode1; }
  void readXa(const FileHandle& file, std::uint64_t first, std::uint64_t count, std::uint8_t* out) const override;
  bool hasForm2Sectors(const FileHandle& file, std::uint64_t first, std::uint64_t count) const override;

 private:
  // What the stored sector `lba` is to the data track, which its cue
  // sheet may say reaches to `endByCueSheet`.
  raw::TrackSector classify(const std::uint8_t* sector, std::uint64_t lba, std::optional<std::uint64_t> endByCueSheet) const;
  // The first of the sectors [first, end) that is no empty sector of the
  // data track, and what it is.
  std::optional<std::string> otherTrackIn(const FileHandle& file, std::uint64_t first, std::uint64_t end,
                                          std::optional<std::uint64_t> endByCueSheet) const;
  // The data track's sectors in the file as the edit sees them: up to
  // where its later tracks start, when it moves them.
  std::uint64_t dataSectors(const FileHandle& file, const Edit& edit) const;
  // The line for a file-end mark that the edit sets or clears, if it
  // changes the sector's subheader; sectors from `dataEnd` on are appended.
  std::optional<std::string> describeMark(const FileHandle& file, std::uint64_t lba, bool isEnd, std::uint64_t dataEnd) const;

  raw::Geometry geometry_;
};

}  // namespace repack
