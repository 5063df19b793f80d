// Planning a put: which bytes change so that the image holds the new data
// for one file, either in the sectors the file already owns or appended at
// the end of the image.
#pragma once

#include <vector>

#include "base/bytes.h"
#include "fs/iso.h"
#include "plan/plan.h"
#include "sector/image.h"

namespace repack {

constexpr std::uint64_t kTailPaddingSectors = 150;  // 300 KiB, as mastering tools pad

// What the user chose about the room a put may take.
struct PutChoices {
  // Without it, a file that cannot stay in place is refused rather than moved.
  bool allowRelocation = true;
  // A growth of the data track moves the audio tracks after it in its
  // file later (plan/room.h).
  bool shiftLaterTracks = false;
};

// Reads only the structures the put needs beyond `fs` (system area, boot
// catalog, UDF tree). Throws Failure when the put cannot be done, and
// Damage when the image turns out damaged.
Plan planPut(const Image& image, const iso::FileSystem& fs, const PutFile& file, const PutChoices& choices);

// Several files in one edit: each in place where it fits, the moved ones
// laid one after another past the image's end, and the tail padding once
// after the last of them. The notes of every file, in order.
Plan planPuts(const Image& image, const iso::FileSystem& fs, const std::vector<PutFile>& files, const PutChoices& choices);

}  // namespace repack
