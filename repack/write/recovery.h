// Rolls back a put that a previous run left unfinished.
#pragma once

#include <string>
#include <vector>

#include "sector/imagefiles.h"

namespace repack {

// When the image has a journal: checks it belongs to the image and is
// whole, restores the image from it (or, when the put had passed its
// commit point and the image holds its result, keeps the image) and
// removes it, and returns the line to say so. Returns an empty line when there is no journal. Throws
// Failure(JournalDamaged), touching nothing, for a journal it cannot use.
struct Recovery {
  std::string line;         // empty: there was no journal
  bool rolledBack = false;  // the image is as it was before the put, not as the put left it
};
Recovery recoverFromJournal(const std::string& imagePath);

// The recovery every command that may write makes first: the image from
// its journal as above, and the cue sheet of a put that moved its tracks
// with it (back when the image was rolled back). Gives the lines to print,
// none when no put was left unfinished.
std::vector<std::string> recoverImage(const ImageFiles& files);

}  // namespace repack
