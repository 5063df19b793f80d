// Rolls back, or completes, a put that a previous run left unfinished.
#pragma once

#include <string>
#include <vector>

#include "sector/imagefiles.h"

namespace repack {

// When the image has a journal: checks it belongs to the image and is
// whole, restores the image from it (or, when the put had passed its
// commit point and the image holds its result, keeps the image), gives the
// cue sheet the journal names the text that goes with the image, and then
// removes the journal; each step can be made again after a crash in it.
// Gives the lines that say so, none when there is no journal. Throws
// Failure(JournalDamaged), touching nothing, for a journal it cannot use.
struct Recovery {
  std::vector<std::string> lines;  // empty: there was no journal
  bool rolledBack = false;         // the image is as it was before the put, not as the put left it
  bool cueSheetJournaled = false;  // the journal named the cue sheet the put rewrote
};
Recovery recoverFromJournal(const std::string& imagePath);

// The recovery every command that may write makes first: the image from
// its journal as above, and a copy of the cue sheet an earlier version of
// the tool kept beside it. Gives the lines to print, none when no put was
// left unfinished.
std::vector<std::string> recoverImage(const ImageFiles& files);

}  // namespace repack
