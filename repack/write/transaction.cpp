#include "write/transaction.h"

#include <exception>
#include <utility>

#include "base/status.h"
#include "platform/interrupt.h"
#include "platform/io.h"
#include "write/journal.h"
#include "write/writer.h"

namespace repack {

namespace {

// Why a put stopped before its commit point: the status it ends with and
// the line's reason, without the image's name.
struct Stop {
  Status status;
  std::string what;
};

Stop stopFor(const std::exception_ptr& error, const std::string& imagePath) {
  try {
    std::rethrow_exception(error);
  } catch (const Interrupted& interrupted) {
    return {Status::WriteFailed, "the put was interrupted by " + interrupted.request()};
  } catch (const Failure& failure) {
    // A host file that changed stays the user's to mend; anything else
    // is a write that failed.
    const Status status = failure.status() == Status::HostFile ? Status::HostFile : Status::WriteFailed;
    return {status, failure.file() == imagePath ? failure.reason() : failure.what()};
  } catch (const std::exception& other) {  // Damage, Unsupported, bad_alloc: the image is restored all the same
    return {Status::WriteFailed, other.what()};
  }
}

// Restores the image, then the cue sheet, after `stop`, then throws a
// failure that says so. The journal goes last: until both are back, the
// next command can finish what this one could not.
[[noreturn]] void rollBack(FileHandle& file, const Journal& journal, FileHandle journalFile,
                           const std::string& journalPath, const std::optional<CueSheetUpdate>& cueSheet,
                           const Stop& stop) {
  try {
    journal.restore(file, journalFile, {});
    if (cueSheet) cueSheet->restoreOriginal();
  } catch (const std::exception& second) {
    throw Failure(Status::WriteFailed, file.path(),
                  stop.what + "; restoring failed too (" + second.what() + "); the next repack command on this image " +
                      "restores it from " + journalPath);
  }
  journalFile = FileHandle();  // closed, so that it can be removed
  try {
    Journal::remove(journalPath);
  } catch (const Failure& third) {
    throw Failure(stop.status, file.path(),
                  stop.what + "; image restored, but " + third.what() + "; the next repack command on this image removes it");
  }
  throw Failure(stop.status, file.path(), stop.what + "; image restored");
}

// Room on the file system for the journal and for the image's growth, so
// that a full disc stops the put before its first write.
FreeSpace checkFreeSpace(const FileHandle& file, const Journal& journal, const FileEdit& edit) {
  const std::uint64_t length = file.length();
  const FreeSpace space{journal.byteSize() + (edit.newLength > length ? edit.newLength - length : 0), file.freeSpace()};
  // Without a figure to go by, the writes will tell.
  if (space.free && space.needed > *space.free) {
    throw Failure(Status::NoRoom, file.path(), "not enough free space on its file system: the put needs " +
                                                   std::to_string(space.needed) + " bytes, " + std::to_string(*space.free) +
                                                   " are free");
  }
  return space;
}

// Saves the journal; a failure leaves no journal and the image untouched,
// which the line says: a write that failed there is no failed put.
SavedJournal saveJournal(const Journal& journal, const std::string& journalPath, const FileHandle& image,
                         const FileEdit& edit, const ProgressCallback& progress) {
  const std::string untouched = "; nothing was written to the image";
  try {
    return journal.save(journalPath, image, edit, progress);
  } catch (const Interrupted& interrupted) {
    throw Failure(Status::WriteFailed, image.path(),
                  "the put was interrupted by " + interrupted.request() + " while saving its journal" + untouched);
  } catch (const Failure& failure) {
    const Status status = failure.status() == Status::WriteFailed ? Status::Other : failure.status();
    // The window shows this line (src/toollines.h); the journal's name means nothing to a user.
    if (failure.file() != image.path() && openRefused(failure)) {
      throw Failure(status, image.path(),
                    "cannot create the undo journal beside the image, as its folder is not writable" + untouched);
    }
    throw Failure(status, failure.file(), failure.reason() + untouched);
  }
}

// Past the commit point the put is complete, whatever becomes of its
// journal: a journal that stays is completed by the next command.
std::string removeCommitted(const std::string& journalPath) {
  try {
    Journal::remove(journalPath);
    return {};
  } catch (const Failure& failure) {
    return std::string(failure.what()) + "; the put is complete, and the next repack command on this image finishes " +
           "removing its journal";
  }
}

}  // namespace

Transaction::Transaction(Image& image, const FileEdit& edit, std::optional<CueSheetUpdate> cueSheet)
    : image_(image),
      edit_(edit),
      cueSheet_(std::move(cueSheet)),
      journal_(Journal::forEdit(image.file(), edit,
                                cueSheet_ ? std::optional<JournalCueSheet>(cueSheet_->journalPart()) : std::nullopt)) {}

FreeSpace Transaction::requireFreeSpace() const { return checkFreeSpace(image_.file(), journal_, edit_); }

std::string Transaction::run(const TransactionCheck& check, const TransactionProgress& progress) {
  // Until it returns: a request to stop ends the step under way, then the
  // run rolls back (before the commit point) or completes.
  const InterruptNoting noting;
  FileHandle& file = image_.file();
  requireFreeSpace();
  const std::string journalPath = Journal::pathFor(file.path());
  // Saving, writing and checking as one whole: the journal's bytes, the
  // image's, then those the check reads.
  const std::uint64_t saved = journal_.byteSize(), written = saved + edit_.bytesWritten();
  const std::uint64_t total = written + check.bytes;
  const auto report = [&](TransactionPhase phase, std::uint64_t before) -> ProgressCallback {
    if (!progress) return {};
    return [&progress, phase, before, total](std::uint64_t done, std::uint64_t) { progress(phase, before + done, total); };
  };
  {
    // The journal is read back and marked through the file written, never
    // by its name again, which someone else may make lead elsewhere.
    SavedJournal placed = saveJournal(journal_, journalPath, file, edit_, report(TransactionPhase::Saving, 0));
    // One boundary: whatever stops the run before its commit point, the
    // image and the cue sheet are restored at once.
    try {
      if (writeEdit(file, edit_, report(TransactionPhase::Writing, saved)) != placed.newBytesDigest) {
        throw Failure(Status::HostFile, file.path(),
                      "a host file changed while the put read it: the bytes written are not those its journal was made of");
      }
      check.run(report(TransactionPhase::Checking, written));
      if (cueSheet_) cueSheet_->writeNew();
      stopIfInterrupted();
      file.sync(Status::WriteFailed);
      Journal::markChecked(placed.file);  // the commit point
    } catch (...) {
      rollBack(file, journal_, std::move(placed.file), journalPath, cueSheet_, stopFor(std::current_exception(), file.path()));
    }
  }  // closed, so that it can be removed
  return removeCommitted(journalPath);
}

}  // namespace repack
