// Which files an image lies in: the file that holds its data track (the
// one that is opened, locked and journalled, whatever name the user typed)
// and, from the cue sheet that describes it, the tracks that follow that
// track on the disc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace repack {

// A track after the data track, as the cue sheet places it.
struct LaterTrack {
  unsigned number = 0;
  std::string type;           // as the cue sheet writes it: "AUDIO", "MODE2/2352"
  bool inImageFile = false;   // in the data track's own file, not one of its own
  std::uint64_t firstSector = 0;  // its first sector in the data track's file, when it lies there
};

struct ImageFiles {
  std::string image;     // the file with the data track
  std::string cueSheet;  // the cue sheet that describes it; empty when none does
  std::vector<LaterTrack> laterTracks;
  // Lines to say about them: a cue sheet that was not taken.
  std::vector<std::string> notes;

  // The files of the image the user typed: a .cue names the file of its
  // data track (its first FILE); any other file is the image itself, whose
  // cue sheet is looked for by describeRaw() once it shows raw sectors.
  // Throws Failure(Damaged) for a cue sheet it cannot use.
  static ImageFiles locate(const std::string& typed);
  // Looks for the cue sheet beside a raw image that was typed as itself:
  // the .cue of the same base name, else the one .cue in the folder whose
  // first FILE names it; with several, none (and a note says so).
  void describeRaw();
  bool perTrackFiles() const;  // some later track lies in a file of its own
};

}  // namespace repack
