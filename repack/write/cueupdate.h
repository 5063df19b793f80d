// The cue sheet of a put that moves the audio tracks after a growing data
// track (--shift-tracks). Its old text is kept beside the image's journal
// from before the first write until the put is done, and its new text is
// put in place (under a temporary name, then renamed) once the image holds
// its new bytes and they have been checked: a put interrupted at any point
// leaves the .bin and the .cue as they were, or both as they are after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sector/image.h"

namespace repack {

class CueSheetUpdate {
 public:
  // For a put whose edit grows the data track of `image` by `shift`
  // sectors, moving its later tracks that far. Throws Failure when the cue
  // sheet cannot be read or its times cannot move that far.
  CueSheetUpdate(const Image& image, std::uint64_t shift);

  const std::string& path() const { return path_; }
  std::uint64_t shift() const { return shift_; }
  // "tracks 2 to 3" or "track 2"
  std::string tracks() const;

  void saveOriginal() const;
  void writeNew() const;
  // After a put that failed and was rolled back: the old text goes back in
  // place and its copy is removed.
  void restoreOriginal() const;
  void discardOriginal() const;

 private:
  std::string path_;
  std::string backup_;
  std::string original_;
  std::string shifted_;
  std::uint64_t shift_ = 0;
  unsigned firstTrack_ = 0, lastTrack_ = 0;
};

// At the start of a command that may write: the copy of a cue sheet that
// an interrupted put left goes back in place when that put was rolled back
// (`rolledBack`), and is removed when the put had not begun or had ended.
// Gives the line that says the cue sheet was restored, if it was.
std::optional<std::string> recoverCueSheet(const ImageFiles& files, bool rolledBack);

}  // namespace repack
