#include "plan/growth.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/status.h"
#include "base/text.h"
#include "fs/lookup.h"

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

// Later tracks in files of their own: where records claim their sectors,
// growing the data track would shift what they claim on a burned disc.
[[noreturn]] void refuseClaimedLaterTracks(const Image& image, const ClaimsBeyond& claims) {
  throw Failure(Status::NoRoom, image.path(),
                "records claim " + sectorsText(claims.sectors) + " past the end of its data track, in the later tracks " +
                    image.files().cueSheet + " places in files of their own (" + claims.example +
                    "); growing the data track would shift those tracks on a burned disc, so nothing can be appended");
}

[[noreturn]] void refuseCutShort(const Image& image, const ClaimsBeyond& claims) {
  const bool couldBeTracks = image.hasTracks() && image.files().cueSheet.empty();
  throw Failure(Status::Damaged, image.path(),
                "its records claim " + sectorsText(claims.sectors) + " beyond its end at sector " + num(image.sectorCount()) +
                    " (" + claims.example + "): the image looks cut short" +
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

void requireRoomToGrow(const Image& image, const iso::FileSystem& fs) {
  const std::uint64_t imageEnd = image.sectorCount();
  const ClaimsBeyond claims = claimsFrom(fs, imageEnd);
  const bool shifting = image.laterTracksFrom().has_value();
  if (claims.sectors > 0) {
    if (shifting) refuseClaimedShiftedTracks(image, claims);
    if (image.files().perTrackFiles()) refuseClaimedLaterTracks(image, claims);
    refuseCutShort(image, claims);
  }
  if (!image.hasTracks()) return;
  for (const LaterTrack& track : image.files().laterTracks) {
    if (track.inImageFile && !shifting) {
      refuseTrackAfter(image, trackName(track) + " of " + image.files().cueSheet + ", from raw sector " + num(track.firstSector) + ",",
                       track.type == "AUDIO" ? " (put --shift-tracks moves the audio tracks after it later to make room)" : "");
    }
  }
  if (const std::optional<std::string> other = image.otherTrackIn(volumeEnd(fs), imageEnd)) {
    refuseTrackAfter(image, "another track (" + *other + ")");
  }
}

std::optional<std::string> laterTracksNote(const Image& image, std::uint64_t sectors) {
  const std::uint64_t imageEnd = image.sectorCount();
  if (!image.files().perTrackFiles() || sectors <= imageEnd) return std::nullopt;
  std::vector<unsigned> numbers;
  for (const LaterTrack& track : image.files().laterTracks) numbers.push_back(track.number);
  const std::string tracks = numbers.size() == 1 ? "track " + num(numbers.front()) + " starts"
                                                 : "tracks " + num(numbers.front()) + " to " + num(numbers.back()) + " start";
  return image.path() + ": its data track grows by " + num(sectors - imageEnd) + " sectors; on a disc burned from " +
         image.files().cueSheet + ", " + tracks + " " + num(sectors - imageEnd) + " sectors later (the cue sheet is left as it is)";
}

}  // namespace repack
