// Whether the image may grow. A put that lays a file past the image's end,
// or grows one there, lengthens the data track. That is refused when the
// image looks cut short (its records claim sectors it does not hold) and
// when another track follows the data track, which would have to move.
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

// Throws Failure(Damaged) when records claim sectors past the image's end
// that no later track accounts for, and Failure(NoRoom) when another track
// follows the data track: in the same file (as its cue sheet says, or as
// the sectors after the volume show: anything but empty data-track
// sectors), or in files of their own where records claim its sectors.
void requireRoomToGrow(const Image& image, const iso::FileSystem& fs);

// The line to say when a put grows the data track to `sectors` and later
// tracks lie in files of their own: on a burned disc they start later.
std::optional<std::string> laterTracksNote(const Image& image, std::uint64_t sectors);

}  // namespace repack
