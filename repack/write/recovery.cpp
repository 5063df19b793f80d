#include "write/recovery.h"

#include "base/status.h"
#include "write/cueupdate.h"
#include "write/journal.h"

namespace repack {

Recovery recoverFromJournal(const std::string& imagePath) {
  const std::string journalPath = Journal::pathFor(imagePath);
  discardFile(journalPath + ".tmp");  // never put in place, so never used
  if (!fileExists(journalPath)) return {};
  FileHandle journalFile;
  try {
    journalFile = openFile(journalPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, Status::JournalDamaged);
  } catch (const Failure& failure) {
    throw Failure(Status::JournalDamaged, journalPath, failure.reason() + "; image and journal left alone");
  }
  if (!journalFile.statInfo(Status::JournalDamaged).regular) {
    throw Failure(Status::JournalDamaged, journalPath, "not a regular file; image and journal left alone");
  }
  Journal journal;
  try {
    journal = Journal::load(journalFile);
  } catch (const Damage& damage) {
    throw Failure(Status::JournalDamaged, journalPath,
                  std::string("journal is damaged: ") + damage.what() + "; image and journal left alone");
  }
  FileHandle image;
  try {
    image = openFile(imagePath, O_RDWR, Status::WriteFailed);
  } catch (const Failure& failure) {
    throw Failure(Status::WriteFailed, imagePath,
                  "cannot roll back the interrupted put that " + journalPath + " records: " + failure.reason());
  }
  const std::string mismatch = journal.mismatchWith(image);
  if (!mismatch.empty()) {
    throw Failure(Status::JournalDamaged, journalPath,
                  "journal does not belong to " + imagePath + ": " + mismatch + "; image and journal left alone");
  }
  const JournalVerdict verdict = journal.examine(image, journalFile);
  if (!verdict.foreign.empty()) {
    throw Failure(Status::JournalDamaged, imagePath,
                  "changed after the put that " + journalPath + " records was interrupted: " + verdict.foreign +
                      " hold neither their old nor their new bytes; nothing written, the journal was kept");
  }
  // Past the commit point the image holds the whole, checked result:
  // only the journal's removal was left to do.
  if (journal.checked() && verdict.fullyApplied) {
    journalFile = FileHandle();
    Journal::remove(journalPath);
    return {imagePath + ": completed a put that was interrupted after its check had passed; the image holds its result", false};
  }
  journal.restore(image, journalFile, {});
  journalFile = FileHandle();
  Journal::remove(journalPath);
  const char* when = journal.checked()        ? "after its check had passed, with the image no longer whole"
                     : verdict.fullyApplied ? "after writing, before its check had passed"
                                            : "while writing";
  return {imagePath + ": rolled back a put that was interrupted " + when + "; the image is as it was before", true};
}

std::vector<std::string> recoverImage(const ImageFiles& files) {
  const Recovery recovered = recoverFromJournal(files.image);
  std::vector<std::string> lines;
  if (!recovered.line.empty()) lines.push_back(recovered.line);
  if (std::optional<std::string> cueLine = recoverCueSheet(files, recovered.rolledBack)) lines.push_back(*cueLine);
  return lines;
}

}  // namespace repack
