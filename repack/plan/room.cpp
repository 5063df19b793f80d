#include "plan/room.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "base/status.h"
#include "base/text.h"
#include "fs/lookup.h"
#include "fs/udf.h"
#include "plan/trackextents.h"

namespace repack {

namespace {

// The sectors records claim from `from` on, as a count of distinct
// sectors, and one of the records that claim them.
struct ClaimsBeyond {
  std::uint64_t sectors = 0;
  std::string example;
};

ClaimsBeyond claimsFrom(const iso::FileSystem& fs, std::uint64_t from) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  ClaimsBeyond claims;
  for (std::size_t tree = 0; tree < fs.trees.size(); ++tree) {
    for (std::size_t node = 0; node < fs.trees[tree].nodes.size(); ++node) {
      const iso::Record& record = fs.trees[tree].nodes[node].record;
      const std::uint64_t end = std::uint64_t{record.extent} + record.sectors();
      if (record.sectors() == 0 || end <= from) continue;
      ranges.emplace_back(std::max<std::uint64_t>(record.extent, from), end);
      if (claims.example.empty()) claims.example = pathInTree(fs, NodeRef{tree, static_cast<int>(node)});
    }
  }
  std::sort(ranges.begin(), ranges.end());
  std::uint64_t counted = from;
  for (const auto& [first, end] : ranges) {
    const std::uint64_t start = std::max(first, counted);
    if (end > start) claims.sectors += end - start;
    counted = std::max(counted, end);
  }
  return claims;
}

std::string sectorsText(std::uint64_t count) { return num(count) + (count == 1 ? " sector" : " sectors"); }

std::string trackName(const LaterTrack& track) { return "track " + num(track.number) + " (" + track.type + ")"; }

// Why the tracks after an image's data track cannot shift, or nothing:
// they must be audio tracks in the data track's own file, as its cue sheet
// places them. A data track's sectors name their own addresses, which
// would be wrong once moved byte for byte.
std::optional<std::string> whyTracksCannotShift(const ImageFiles& files) {
  if (files.cueSheet.empty()) return std::string("no cue sheet describes it");
  if (files.laterTracks.empty()) return files.cueSheet + " places no track after the data track";
  for (const LaterTrack& track : files.laterTracks) {
    const std::string name = "track " + num(track.number) + " of " + files.cueSheet;
    if (!track.inImageFile) return name + " lies in a file of its own";
    if (track.type != "AUDIO") return name + " is " + track.type + ", not audio";
  }
  return std::nullopt;
}

// Where the tracks after the data track start when they may shift.
std::optional<std::uint64_t> laterTracksFrom(const Image& image, bool shiftLaterTracks) {
  if (!shiftLaterTracks) return std::nullopt;
  const std::optional<std::string> why = image.hasTracks() ? whyTracksCannotShift(image.files()) : "it is no raw image";
  if (why) {
    throw Failure(Status::Other, image.path(), "--shift-tracks moves the audio tracks after the data track in one .bin, as its "
                                               "cue sheet places them, and " + *why);
  }
  const LaterTrack& first = image.files().laterTracks.front();
  if (first.firstSector > image.sectorCount()) {
    throw Failure(Status::Damaged, image.path(), "track " + num(first.number) + " of " + image.files().cueSheet +
                                                     " starts at raw sector " + num(first.firstSector) + ", past the end of the file");
  }
  return first.firstSector;
}

// Where the cue sheet ends the data track in its file: at the first later
// track there, else at the file's end; nothing without a cue sheet, where
// an unknown Form 2 sector may be a track. Its tracks are trusted as
// trackextents.h says.
std::optional<std::uint64_t> dataTrackEndByCueSheet(const Image& image, const iso::FileSystem& fs) {
  const ImageFiles& files = image.files();
  if (!image.hasTracks() || files.cueSheet.empty()) return std::nullopt;
  requireTracksAfterFileSystem(image, fs);
  for (const LaterTrack& track : files.laterTracks) {
    if (track.inImageFile) return track.firstSector;
  }
  return image.sectorCount();
}

// Later tracks in files of their own: where records claim their sectors,
// growing the data track would shift what they claim on a burned disc.
[[noreturn]] void refuseClaimedLaterTracks(const Image& image, const ClaimsBeyond& claims) {
  throw Failure(Status::NoRoom, image.path(),
                "records claim " + sectorsText(claims.sectors) + " past the end of its data track, in the later tracks " +
                    image.files().cueSheet + " places in files of their own (" + claims.example +
                    "); growing the data track would shift those tracks on a burned disc, so nothing can be appended");
}

[[noreturn]] void refuseCutShort(const Image& image, std::uint64_t end, const ClaimsBeyond& claims) {
  const bool couldBeTracks = image.hasTracks() && image.files().cueSheet.empty();
  throw Failure(Status::Damaged, image.path(),
                "its records claim " + sectorsText(claims.sectors) + " beyond its end at sector " + num(end) + " (" +
                    claims.example + "): the image looks cut short" +
                    (couldBeTracks ? " (or they lie in another track's file, and no cue sheet beside it says so)" : "") +
                    "; a put that would extend it is refused");
}

[[noreturn]] void refuseTrackAfter(const Image& image, const std::string& what, const std::string& hint = "") {
  throw Failure(Status::NoRoom, image.path(), what + " follows the data track in the same file; the data track cannot grow without moving it, so nothing can be appended" + hint);
}

// Tracks that --shift-tracks would move must hold nothing a record names
// (PS1 discs name their CD-DA tracks so): those records would point at
// the wrong sectors afterwards.
[[noreturn]] void refuseClaimedShiftedTracks(const Image& image, const ClaimsBeyond& claims) {
  throw Failure(Status::NoRoom, image.path(),
                "records claim " + sectorsText(claims.sectors) + " in the tracks after the data track (" + claims.example +
                    "), which --shift-tracks would move away from them; nothing can be appended");
}

}  // namespace

std::uint64_t claimedEnd(const iso::FileSystem& fs) {
  std::uint64_t end = 0;
  for (const iso::Tree& tree : fs.trees) {
    for (const iso::Node& node : tree.nodes) end = std::max(end, std::uint64_t{node.record.extent} + node.record.sectors());
  }
  return end;
}

std::uint64_t volumeEnd(const iso::FileSystem& fs) {
  std::uint64_t end = fs.firstAfterDescriptors;
  for (const iso::SpaceSizeField& field : fs.spaceSizes) end = std::max(end, field.value);
  return end;
}

Room::Room(const Image& image, const iso::FileSystem& fs, bool shiftLaterTracks)
    : image_(&image), fs_(&fs), laterTracksFrom_(repack::laterTracksFrom(image, shiftLaterTracks)), volumeEnd_(volumeEnd(fs)) {
  dataTrackEnd_ = dataTrackEndByCueSheet(image, fs);
  // Where the data track ends is known at once; what its postgap holds is
  // read only when something would grow past it.
  reach_ = image.reach(TrackQuestion{std::numeric_limits<std::uint64_t>::max(), laterTracksFrom_, dataTrackEnd_});
}

std::optional<std::string> Room::otherTrackAfterVolume() const {
  if (!postgap_) postgap_ = image_->reach(TrackQuestion{volumeEnd_, laterTracksFrom_, dataTrackEnd_}).otherTrack;
  return *postgap_;
}

bool Room::mayGrowInPlaceTo(std::uint64_t newEnd) const {
  if (reach_.firstFree != reach_.end) return false;
  // Sectors of a raw image after its volume are the data track's postgap,
  // which new data goes after, never into.
  return !(image_->hasTracks() && volumeEnd_ < reach_.end && newEnd > volumeEnd_);
}

bool Room::onlyPaddingFrom(std::uint64_t first) const {
  // What a raw image's postgap holds refuses any growth.
  if (otherTrackAfterVolume()) return false;
  const std::uint64_t end = image_->hasTracks() ? std::max(first, std::min(reach_.end, volumeEnd_)) : reach_.end;
  bool empty = true;
  try {
    image_->forEachChunk(first * kSectorSize, (end - first) * kSectorSize,
                         [&](std::uint64_t at, const std::uint8_t* bytes, std::size_t length) {
                           for (std::size_t sector = 0; empty && sector < length; sector += kSectorSize) {
                             const std::uint8_t* data = bytes + sector;
                             empty = std::all_of(data, data + kSectorSize, [](std::uint8_t b) { return b == 0; }) ||
                                     udf::isAnchorAt(data, first + (at + sector) / kSectorSize);
                           }
                         });
  } catch (const Unsupported&) {
    return false;  // a sector that holds no data (audio after a raw image's data track) is no padding
  }
  return empty;
}

std::uint64_t Room::appendAt(std::uint64_t claimed, std::optional<std::uint64_t> earlierEnd) const {
  return std::max({reach_.firstFree, volumeEnd_, claimed, earlierEnd.value_or(0)});
}

void Room::requireTrackMayGrow() const {
  if (trackMayGrow_) return;
  const Image& image = *image_;
  const ClaimsBeyond claims = claimsFrom(*fs_, reach_.end);
  if (claims.sectors > 0) {
    if (laterTracksFrom_) refuseClaimedShiftedTracks(image, claims);
    if (image.files().perTrackFiles()) refuseClaimedLaterTracks(image, claims);
    refuseCutShort(image, reach_.end, claims);
  }
  if (image.hasTracks()) {
    for (const LaterTrack& track : image.files().laterTracks) {
      if (track.inImageFile && !laterTracksFrom_) {
        refuseTrackAfter(image, trackName(track) + " of " + image.files().cueSheet + ", from raw sector " + num(track.firstSector) + ",",
                         track.type == "AUDIO" ? " (put --shift-tracks moves the audio tracks after it later to make room)" : "");
      }
    }
  }
  if (const std::optional<std::string> other = otherTrackAfterVolume()) refuseTrackAfter(image, "another track (" + *other + ")");
  if (reach_.endsInOtherTrack) {
    throw Failure(Status::NoRoom, image.path(),
                  "the image does not end in its data track (" + *reach_.endsInOtherTrack + "), so nothing can be appended to it");
  }
  trackMayGrow_ = true;
}

void Room::requireRoomFor(std::uint64_t sectors, bool grows) const {
  requireTrackMayGrow();
  requireAddressable(sectors, grows);
}

void Room::requireAddressable(std::uint64_t sectors, bool grows) const {
  if (sectors <= reach_.mostSectors) return;
  if (reach_.namedByCdHeaders) {
    throw Failure(Status::NoRoom, image_->path(), "raw sector " + num(sectors - 1 + reach_.laterSectors) +
                                                      " would lie past the last address a CD header can name");
  }
  throw Failure(Status::NoRoom, image_->path(), std::string("no room to ") + (grows ? "grow" : "append") +
                                                    " the file: it would end past sector " + num(reach_.mostSectors));
}

std::optional<LaterTrack> Room::laterTrackHolding(std::uint64_t lba) const {
  if (!dataTrackEnd_ || lba < *dataTrackEnd_) return std::nullopt;
  std::optional<LaterTrack> holding;
  for (const LaterTrack& track : image_->files().laterTracks) {
    if (track.inImageFile && track.firstSector <= lba) holding = track;
  }
  return holding;
}

std::optional<std::string> Room::whyTrackCannotGrow(const LaterTrack& track, std::uint64_t end) const {
  const ImageFiles& files = image_->files();
  for (const LaterTrack& later : files.laterTracks) {
    if (later.inImageFile && later.firstSector > track.firstSector) {
      return "track " + num(later.number) + " follows it in the same file";
    }
  }
  if (end > image_->sectorCount()) return "its sectors run past the end of the file";
  const DataTrackReach after = image_->reach(TrackQuestion{end, std::nullopt, image_->sectorCount()});
  if (after.otherTrack) return "the track goes on after it (" + *after.otherTrack + ")";
  return std::nullopt;
}

std::uint64_t Room::sectorsAfter(std::uint64_t end) const { return image_->sectorCount() - std::min(end, image_->sectorCount()); }

std::optional<std::string> Room::laterTracksNote(std::uint64_t sectors) const {
  const Image& image = *image_;
  if (!image.files().perTrackFiles() || sectors <= reach_.end) return std::nullopt;
  std::vector<unsigned> numbers;
  for (const LaterTrack& track : image.files().laterTracks) numbers.push_back(track.number);
  const std::string tracks = numbers.size() == 1 ? "track " + num(numbers.front()) + " starts"
                                                 : "tracks " + num(numbers.front()) + " to " + num(numbers.back()) + " start";
  return image.path() + ": its data track grows by " + num(sectors - reach_.end) + " sectors; on a disc burned from " +
         image.files().cueSheet + ", " + tracks + " " + num(sectors - reach_.end) + " sectors later (the cue sheet is left as it is)";
}

}  // namespace repack
