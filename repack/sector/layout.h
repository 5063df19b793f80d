// Where an image's logical 2048-byte sectors lie in its file: the one
// question every layout answers, whether the file is a plain sequence of
// them or raw 2352-byte CD sectors (sector/rawlayout.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/edit.h"
#include "platform/io.h"

namespace repack {

constexpr std::uint32_t kSectorSize = 2048;

constexpr std::uint64_t sectorsFor(std::uint64_t bytes) { return (bytes + kSectorSize - 1) / kSectorSize; }

// What a put that grows the image asks about the data track: the sectors
// from `postgapFrom` on (the first after the volume) are no file system's,
// so they must be the data track's empty postgap or another track; the
// sector where the tracks after it start in the same file, when a growth
// moves them later; and where its cue sheet ends it (at the next track in
// its file, or the file's end), which makes the empty Form 2 sectors
// before that its postgap too (raw layouts only).
struct TrackQuestion {
  std::uint64_t postgapFrom = 0;
  std::optional<std::uint64_t> laterTracksFrom;
  std::optional<std::uint64_t> endByCueSheet;
};

// How far the data track reaches in the file, how far it may grow, and
// what lies after it.
struct DataTrackReach {
  std::uint64_t end = 0;        // its sectors in the file: [0, end)
  std::uint64_t firstFree = 0;  // where data appended after them starts
  // Sectors after it in the same file that move later when it grows.
  std::uint64_t laterSectors = 0;
  // The most sectors it may grow to: a sector header names no address
  // past a CD's last, and an ISO 9660 record none past 32 bits.
  std::uint64_t mostSectors = 0;
  bool namedByCdHeaders = false;  // that limit is the CD's
  // The first of the sectors [postgapFrom, end) that is neither an empty
  // sector of the data track nor data of it, and why ("raw sector 310 is
  // audio (no sync pattern)"); sectors with data are named too.
  std::optional<std::string> otherTrack;
  // Why its last sector belongs to another track, when it does: appended
  // sectors would not continue the data track.
  std::optional<std::string> endsInOtherTrack;
};

class SectorLayout {
 public:
  virtual ~SectorLayout() = default;
  // Logical sectors wholly present in a file of this length.
  virtual std::uint64_t wholeSectors(std::uint64_t fileLength) const = 0;
  // The first logical sector at or after the file's end, where data can be
  // appended without touching anything already there.
  virtual std::uint64_t firstFreeSector(std::uint64_t fileLength) const = 0;
  // Reads `count` sectors from `first` on; they must be wholly present.
  virtual void read(const FileHandle& file, std::uint64_t first, std::uint64_t count,
                    std::uint8_t* out) const = 0;
  // The file regions and length that carry out the edit, which the plan
  // made fit (DataTrackReach). Their sources may read `file` while the
  // writer copies them: it must stay open.
  virtual FileEdit toFile(const FileHandle& file, const Edit& edit) const = 0;
  // What the edit writes where in the file, a line each, as a dry run
  // shows it.
  virtual std::vector<std::string> describe(const FileHandle& file, const Edit& edit) const = 0;
  virtual DataTrackReach reach(const FileHandle& file, const TrackQuestion& question) const = 0;
  virtual bool hasTracks() const { return false; }

  // Whether it stores Mode 2 sectors whole, so that sectors can be read and
  // written as their cd::kXaSectorSize bytes after the header.
  virtual bool storesXaSectors() const { return false; }
  // Reads `count` such sectors from `first` on, which must be wholly
  // present; throws Unsupported for one that is not Mode 2.
  virtual void readXa(const FileHandle& file, std::uint64_t first, std::uint64_t count, std::uint8_t* out) const;
  // Whether any of the `count` sectors from `first` on (as far as they are
  // present) is a Mode 2 Form 2 sector.
  virtual bool hasForm2Sectors(const FileHandle& file, std::uint64_t first, std::uint64_t count) const;
};

// An ISO image as a plain sequence of 2048-byte sectors.
class PlainLayout : public SectorLayout {
 public:
  std::uint64_t wholeSectors(std::uint64_t fileLength) const override;
  std::uint64_t firstFreeSector(std::uint64_t fileLength) const override;
  void read(const FileHandle& file, std::uint64_t first, std::uint64_t count,
            std::uint8_t* out) const override;
  FileEdit toFile(const FileHandle& file, const Edit& edit) const override;
  std::vector<std::string> describe(const FileHandle& file, const Edit& edit) const override;
  DataTrackReach reach(const FileHandle& file, const TrackQuestion& question) const override;
};

}  // namespace repack
