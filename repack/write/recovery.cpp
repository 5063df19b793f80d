#include "write/recovery.h"

#include <optional>

#include "base/status.h"
#include "write/cueupdate.h"
#include "write/journal.h"

namespace repack {

namespace {

FileHandle openJournal(const std::string& journalPath) {
  FileHandle journalFile;
  try {
    journalFile = openFile(journalPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, Status::JournalDamaged);
  } catch (const Failure& failure) {
    throw Failure(Status::JournalDamaged, journalPath, failure.reason() + "; image and journal left alone");
  }
  if (!journalFile.statInfo(Status::JournalDamaged).regular) {
    throw Failure(Status::JournalDamaged, journalPath, "not a regular file; image and journal left alone");
  }
  return journalFile;
}

Journal loadJournal(const FileHandle& journalFile) {
  try {
    return Journal::load(journalFile);
  } catch (const Damage& damage) {
    throw Failure(Status::JournalDamaged, journalFile.path(),
                  std::string("journal is damaged: ") + damage.what() + "; image and journal left alone");
  }
}

FileHandle openImageToRecover(const std::string& imagePath, const std::string& journalPath) {
  try {
    return openFile(imagePath, O_RDWR, Status::WriteFailed);
  } catch (const Failure& failure) {
    throw Failure(Status::WriteFailed, imagePath,
                  "cannot roll back the interrupted put that " + journalPath + " records: " + failure.reason());
  }
}

// Every check before the first write: the journal is the image's, and the
// image holds in each unit its old bytes or its new ones.
JournalVerdict examineImage(const Journal& journal, const FileHandle& image, const FileHandle& journalFile) {
  const std::string& imagePath = image.path();
  const std::string& journalPath = journalFile.path();
  const std::string mismatch = journal.mismatchWith(image);
  if (!mismatch.empty()) {
    throw Failure(Status::JournalDamaged, journalPath,
                  "journal does not belong to " + imagePath + ": " + mismatch + "; image and journal left alone; if " +
                      imagePath + " is known to be good, move " + journalPath + " away and try again");
  }
  const JournalVerdict verdict = journal.examine(image, journalFile);
  if (!verdict.foreign.empty()) {
    throw Failure(Status::JournalDamaged, imagePath,
                  "changed after the put that " + journalPath + " records was interrupted: " + verdict.foreign +
                      " hold neither their old nor their new bytes; nothing written, the journal was kept");
  }
  return verdict;
}

}  // namespace

Recovery recoverFromJournal(const std::string& imagePath) {
  const std::string journalPath = Journal::pathFor(imagePath);
  discardFile(journalPath + Journal::kTemporaryEnding);  // never put in place, so never used
  if (!fileExists(journalPath)) return {};
  FileHandle journalFile = openJournal(journalPath);
  const Journal journal = loadJournal(journalFile);
  FileHandle image = openImageToRecover(imagePath, journalPath);
  const JournalVerdict verdict = examineImage(journal, image, journalFile);
  const std::optional<JournalCueSheet>& cueSheet = journal.cueSheet();
  const CueSheetState cueState = cueSheet ? examineCueSheet(*cueSheet, imagePath) : CueSheetState::Old;
  // Past the commit point the image holds the whole, checked result: only
  // the journal's removal (and the cue sheet, if a hand put it back) was
  // left to do.
  const bool completed = journal.checked() && verdict.fullyApplied;
  Recovery recovery;
  recovery.rolledBack = !completed;
  recovery.cueSheetJournaled = cueSheet.has_value();
  if (completed) {
    recovery.lines.push_back(imagePath + ": completed a put that was interrupted after its check had passed; the image holds its result");
  } else {
    journal.restore(image, journalFile, {});
    const char* when = journal.checked()        ? "after its check had passed, with the image no longer whole"
                       : verdict.fullyApplied ? "after writing, before its check had passed"
                                              : "while writing";
    recovery.lines.push_back(imagePath + ": rolled back a put that was interrupted " + when + "; the image is as it was before");
  }
  if (cueSheet) {
    if (std::optional<std::string> line = settleCueSheet(*cueSheet, cueState, completed)) recovery.lines.push_back(*line);
  }
  journalFile = FileHandle();
  Journal::remove(journalPath);
  return recovery;
}

std::vector<std::string> recoverImage(const ImageFiles& files) {
  Recovery recovered = recoverFromJournal(files.image);
  if (!recovered.cueSheetJournaled) {
    const bool rolledBack = recovered.rolledBack && !recovered.lines.empty();
    if (std::optional<std::string> line = recoverEarlierCueCopy(files, rolledBack)) recovered.lines.push_back(*line);
  }
  return recovered.lines;
}

}  // namespace repack
