// Rolls back a put that a previous run left unfinished.
#pragma once

#include <string>

namespace repack {

// When the image has a journal: checks it belongs to the image and is
// whole, restores the image from it (or, when the put had passed its
// commit point and the image holds its result, keeps the image) and
// removes it, and returns the line to say so. Returns an empty string when there is no journal. Throws
// Failure(JournalDamaged), touching nothing, for a journal it cannot use.
std::string recoverFromJournal(const std::string& imagePath);

}  // namespace repack
