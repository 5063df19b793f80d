// Raw 2352-byte sector images (a .bin beside a .cue) seen as logical
// 2048-byte sectors: where each sector's user data sits in the file, what a
// changed sector becomes on disc, and the sectors appended when a file moves
// to the end of the image.
#pragma once

#include "sector/cdsector.h"

#include <cstdint>
#include <optional>
#include <string>

#include "base/status.h"

namespace repack::raw {

// Where a raw image keeps its logical sectors.
struct Geometry {
  cd::SectorMode trackMode = cd::SectorMode::Mode1;
  std::uint32_t dataOffset = cd::kMode1DataAt;  // user data inside a stored sector

  static std::uint64_t sectorAt(std::uint64_t lba) { return lba * cd::kRawSectorSize; }
  std::uint64_t dataAt(std::uint64_t lba) const { return sectorAt(lba) + dataOffset; }
};

// The raw geometry when the file is a whole number of raw sectors and both
// sector 0 and sector 16 (the first volume descriptor) carry the sync
// pattern and the same data mode; nothing otherwise. `sector0` and
// `sector16` hold the first kRawSectorSize bytes at those raw positions.
std::optional<Geometry> detectRawGeometry(std::uint64_t fileSize, const std::uint8_t* sector0,
                                          const std::uint8_t* sector16);

// What a stored sector is to a data track of `trackMode`: an empty sector
// of it (zero user data in its mode, or a Mode 0 sector, as postgaps hold),
// one with data, or a sector of another track (audio, Mode 2 Form 2, the
// other data mode), with words that say which ("is audio (no sync
// pattern)"). Where the data track is known to reach (its cue sheet says
// so), `emptyForm2IsPadding` takes an empty Form 2 sector as one of its
// own: PlayStation mastering fills the postgap with them.
struct TrackSector {
  enum class Kind { Empty, Data, OtherTrack };
  Kind kind = Kind::Empty;
  std::string what;
};
TrackSector classifyForTrack(const std::uint8_t* sector, cd::SectorMode trackMode, bool emptyForm2IsPadding);

// Why a file that starts as a raw image cannot be read as 2352-byte
// sectors: a size that is not a whole number of them, or sectors of 2448
// bytes (with subchannel data) or of 2336 (Mode 2 without sync and
// header), told apart by where the sync pattern or the first volume
// descriptor repeat. `head` holds the file's first bytes, up to 17 sectors
// of 2448 bytes. Nothing for a file that is not one of these.
std::optional<std::string> unreadableRawFormat(std::uint64_t fileSize, const std::uint8_t* head, std::size_t headSize);
constexpr std::size_t kRawProbeSize = 17 * 2448;

// A Mode 2 Form 2 sector where file system data was to be read: audio or
// video, which only a copy of whole sectors can take.
class Form2Sector : public Unsupported {
 public:
  using Unsupported::Unsupported;
};

// Checks that a stored raw sector holds 2048 bytes of data a file system
// can use; throws Unsupported naming `lba` otherwise (Form2Sector for a
// Mode 2 Form 2 sector).
void requireDataSector(const std::uint8_t* sector, std::uint64_t lba);

// The stored sector `original` with new user data, EDC and ECC, its sync,
// header and subheader kept. For Mode 2 the end-of-record and end-of-file
// submode bits are set when `lastOfFile` says so and cleared when it says
// not; nothing leaves them as they were.
cd::RawSector rewrittenSector(const std::uint8_t* original, std::uint64_t lba,
                              const std::uint8_t* userData,
                              std::optional<bool> lastOfFile = std::nullopt);

// The highest address a sector header can name: 99:59:74 less the lead-in.
constexpr std::uint64_t kLastAddressableLba = (100 * 60 * 75 - 1) - cd::kLeadInSectors;

// A new sector at `lba` (at most kLastAddressableLba) in the track's mode, as appended for a moved file
// or for the tail padding after it; Mode 2 sectors get a data subheader,
// with the end-of-record and end-of-file bits on a file's last sector.
cd::RawSector appendedSector(cd::SectorMode trackMode, std::uint64_t lba,
                             const std::uint8_t* userData, bool lastOfFile);

}  // namespace repack::raw
