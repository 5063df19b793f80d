// The cue sheet of a put that moves the audio tracks after a growing data
// track (--shift-tracks). Both its texts go into the image's journal, so
// that it is part of the put's transaction as the image is: its new text is
// put in place (under a temporary name, then renamed, with the old file's
// permissions) once the image holds its new bytes and they have been
// checked, and a rollback or the next command's recovery puts back the
// text that matches the image. A cue sheet that holds neither text was
// changed by someone else and is never written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sector/image.h"
#include "write/journal.h"

namespace repack {

// A cue sheet's new text is written under its name with this ending first.
constexpr char kCueSheetTemporaryEnding[] = ".repack-tmp";
// An earlier version kept the old text beside the journal, under the
// journal's name with this ending.
constexpr char kEarlierCueCopyEnding[] = ".cue";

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
  // The cue sheet's text with the tracks' new INDEX times.
  const std::string& newText() const { return shifted_; }

  // What the journal keeps of it.
  JournalCueSheet journalPart() const;
  // Puts the new text in place; throws Failure(HostFile), writing nothing,
  // when the cue sheet no longer holds the text the put was planned from.
  void writeNew() const;
  // After a put that failed: the old text goes back when the new one is in
  // place.
  void restoreOriginal() const;

 private:
  std::string path_;
  std::string original_;
  std::string shifted_;
  std::uint64_t shift_ = 0;
  unsigned firstTrack_ = 0, lastTrack_ = 0;
};

// What recovery finds of the cue sheet a journal names.
enum class CueSheetState { Old, New, Neither };

// Reads the cue sheet `cueSheet` names, which must describe the image at
// `imagePath`; throws Failure(JournalDamaged), touching nothing, when it
// does not or cannot be read.
CueSheetState examineCueSheet(const JournalCueSheet& cueSheet, const std::string& imagePath);

// Gives the cue sheet the text that goes with the image (the new one when
// the put is completed), unless it holds neither; removes a temporary an
// interrupted rewrite left. Gives the line to print, if any.
std::optional<std::string> settleCueSheet(const JournalCueSheet& cueSheet, CueSheetState state, bool completed);

// The copy of a cue sheet that an earlier version of the tool kept beside
// the journal: it goes back in place when that put was rolled back
// (`rolledBack`), and is removed when the put had not begun or had ended.
// Gives the line that says the cue sheet was restored, if it was.
std::optional<std::string> recoverEarlierCueCopy(const ImageFiles& files, bool rolledBack);

}  // namespace repack
