// One edit of an image, run so that whatever stops it (a failure, a crash,
// a signal) leaves the image, and the cue sheet whose tracks it moves, as
// they were or as the edit makes them. In order: room on the file system
// for the journal and the growth; the journal of the original bytes (and
// of both texts of the cue sheet); the edit written; the check it is
// given, which reads the result back; the cue sheet's new text, once it is
// seen unchanged since planning; the image flushed and the journal marked
// (the commit point); the journal removed. SIGINT, SIGTERM and SIGHUP end
// the step under way, then roll back (before the commit point) or let the
// run complete; a failure after the commit point is only a warning.
//
// A command that changes an image builds the edit, a check that reads the
// image afresh and throws Failure when it does not hold what the command
// meant to write, and runs them:
//
//   Transaction transaction(image, fileEdit, cueSheet);
//   transaction.requireFreeSpace();   // a dry run stops here
//   const std::string warning = transaction.run(check, progress);
//
// run() throws Failure with the image (and the cue sheet) restored, or
// returns, past the commit point, a warning to print (a journal it could
// not remove) or nothing. A run interrupted for good is finished by the
// next command's recoverImage() (write/recovery.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/edit.h"
#include "sector/image.h"
#include "write/cueupdate.h"
#include "write/journal.h"

namespace repack {

// What the transaction is doing, for progress: saving the original bytes,
// writing the new ones, or the check reading them back.
enum class TransactionPhase { Saving, Writing, Checking };
// (phase, bytes done, bytes of the whole run): saving, writing and the
// check count as one whole.
using TransactionProgress = std::function<void(TransactionPhase phase, std::uint64_t done, std::uint64_t total)>;

// The check after writing: `run` reads the image back and throws Failure
// saying what differs, following the bytes it compared with its callback;
// `bytes` is how many it will compare.
struct TransactionCheck {
  std::uint64_t bytes = 0;
  std::function<void(const ProgressCallback& progress)> run;
};

// The bytes an edit needs on the image's file system (its journal and the
// image's growth), and those free there when the system says.
struct FreeSpace {
  std::uint64_t needed = 0;
  std::optional<std::uint64_t> free;
};

class Transaction {
 public:
  // `cueSheet`: the cue sheet rewritten with the edit, when it moves tracks.
  // `image` and `edit` must outlive the transaction.
  Transaction(Image& image, const FileEdit& edit, std::optional<CueSheetUpdate> cueSheet = std::nullopt);

  // Throws Failure(NoRoom) when the file system has no room for the
  // journal and the image's growth: the first thing run() checks.
  FreeSpace requireFreeSpace() const;
  std::string run(const TransactionCheck& check, const TransactionProgress& progress = {});

 private:
  Image& image_;
  const FileEdit& edit_;
  std::optional<CueSheetUpdate> cueSheet_;
  Journal journal_;
};

}  // namespace repack
