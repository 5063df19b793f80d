// When a cue sheet's word on where the tracks after the data track lie is
// trusted: the one rule every plan that keeps or moves those tracks goes by.
#pragma once

#include "fs/iso.h"
#include "sector/image.h"

namespace repack {

// A track after the data track, in the data track's own file, must start
// at or after the end of the volume its file system records: the sectors
// the file system counts are the data track's own, and a track placed
// among them would be read, kept or moved as something they are not.
// Throws Failure(Damaged) naming the cue sheet and the track.
void requireTracksAfterFileSystem(const Image& image, const iso::FileSystem& fs);

}  // namespace repack
