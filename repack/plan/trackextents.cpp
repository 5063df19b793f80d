#include "plan/trackextents.h"

#include <algorithm>

#include "base/status.h"
#include "base/text.h"

namespace repack {

void requireTracksAfterFileSystem(const Image& image, const iso::FileSystem& fs) {
  std::uint64_t volumeEnd = 0;
  for (const iso::SpaceSizeField& size : fs.spaceSizes) volumeEnd = std::max(volumeEnd, size.value);
  const ImageFiles& files = image.files();
  for (const LaterTrack& track : files.laterTracks) {
    if (!track.inImageFile || track.firstSector >= volumeEnd) continue;
    throw Failure(Status::Damaged, files.cueSheet,
                  "places track " + num(track.number) + " (" + track.type + ") at sector " + num(track.firstSector) +
                      " of " + image.path() + ", inside the " + num(volumeEnd) +
                      " sectors its file system counts as the data track's own");
  }
}

}  // namespace repack
