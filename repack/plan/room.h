// Where a put may lay new data beyond a file's own sectors: whether a file
// at the end of the image may grow in place, where a moved file goes, and
// whether the data track may grow at all. One question to the sector
// layout (how far the data track reaches, what lies after it) answers
// them, so that a plan that passes here is one the layout can write.
//
// Growth lengthens the data track. That is refused when the image looks
// cut short (its records claim sectors it does not hold), when another
// track follows the data track in its file (unless --shift-tracks moves
// the audio tracks after it), and past the last address a sector can have.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fs/iso.h"
#include "sector/image.h"

namespace repack {

// The first sector after every sector a record of any tree claims,
// wherever it lies: a moved file goes after it.
std::uint64_t claimedEnd(const iso::FileSystem& fs);

// The first sector after the volume, as its descriptors record it.
std::uint64_t volumeEnd(const iso::FileSystem& fs);

class Room {
 public:
  // With `shiftLaterTracks`, a growth of the data track moves the tracks
  // after it in its file later (put --shift-tracks); throws Failure(Other)
  // unless its cue sheet places audio tracks there, all in that file.
  // Both must outlive it.
  Room(const Image& image, const iso::FileSystem& fs, bool shiftLaterTracks);

  // The data track's sectors as a put sees them: where the image ends.
  std::uint64_t end() const { return reach_.end; }
  // Whether a file that owns its sectors up to the image's end may grow
  // in place to end at `newEnd` (before the tail padding): never into a
  // raw image's postgap, nor where data is appended past the end.
  bool mayGrowInPlaceTo(std::uint64_t newEnd) const;
  // Whether its sectors from `first` to the image's end hold nothing a
  // growth in place must keep, as far as the file systems cannot tell:
  // zeros or UDF anchors (which a grown partition clears or leaves
  // standing in the tail padding, as mastering tools write them there).
  // A raw image's sectors after the volume are its postgap, which the
  // layout judges.
  bool onlyPaddingFrom(std::uint64_t first) const;
  // The first sector a moved file may take: after the volume, every
  // sector a record claims (`claimed`), and the data that files before it
  // in the same put lay past the end (`earlierEnd`).
  std::uint64_t appendAt(std::uint64_t claimed, std::optional<std::uint64_t> earlierEnd) const;
  // Throws Failure(NoRoom), or Failure(Damaged) for an image cut short,
  // unless the data track may grow to `sectors` (its padding included);
  // `grows` says whether a file grows in place rather than moves.
  void requireRoomFor(std::uint64_t sectors, bool grows) const;

  // The track after the data track that holds sector `lba` in the image's
  // file, as its cue sheet places it; nothing for a sector of the data
  // track, or without a cue sheet.
  std::optional<LaterTrack> laterTrackHolding(std::uint64_t lba) const;
  // Why a file of that track whose sectors end at `end` cannot grow at the
  // end of the image's file, or nothing: it must be the last thing in the
  // last track there, with only empty sectors (the track's postgap) after
  // it. A Video CD's last MPEG file is so.
  std::optional<std::string> whyTrackCannotGrow(const LaterTrack& track, std::uint64_t end) const;
  // The sectors after `end` to the end of the image's file.
  std::uint64_t sectorsAfter(std::uint64_t end) const;
  // Throws Failure(NoRoom) when the image's file would hold `sectors`
  // sectors past the last address a sector can have.
  void requireAddressable(std::uint64_t sectors, bool grows) const;

  // Where the tracks after the data track start, when a growth moves them.
  std::optional<std::uint64_t> laterTracksFrom() const { return laterTracksFrom_; }
  // The line to say when a put grows the data track to `sectors` and later
  // tracks lie in files of their own: on a burned disc they start later.
  std::optional<std::string> laterTracksNote(std::uint64_t sectors) const;

 private:
  void requireTrackMayGrow() const;
  std::optional<std::string> otherTrackAfterVolume() const;

  const Image* image_;
  const iso::FileSystem* fs_;
  std::optional<std::uint64_t> laterTracksFrom_;
  std::uint64_t volumeEnd_ = 0;
  std::optional<std::uint64_t> dataTrackEnd_;  // as its cue sheet gives it
  DataTrackReach reach_;  // its postgap unread
  // The first sector after the volume that is no empty data-track sector,
  // once read.
  mutable std::optional<std::optional<std::string>> postgap_;
  mutable bool trackMayGrow_ = false;  // checked, and it may
};

}  // namespace repack
