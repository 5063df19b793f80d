#include "writer.h"

#include "journal.h"
#include "status.h"

namespace repack {

namespace {

void removeJournal(const std::string& path) {
  removeFile(path, Status::WriteFailed, "cannot remove the journal");
  syncFolderOf(path, Status::WriteFailed);
}

void write(FileHandle& file, const FileEdit& edit) {
  if (edit.newLength > file.length()) file.resize(edit.newLength, Status::WriteFailed);
  for (const FileRegion& region : edit.regions) {
    file.writeAt(region.offset, region.bytes.data(), region.bytes.size(), Status::WriteFailed);
  }
  file.sync(Status::WriteFailed);
}

// Restores the image after `failure`, then throws a failure that says both.
[[noreturn]] void rollBack(FileHandle& file, const Journal& journal, const std::string& journalPath,
                           const Failure& failure) {
  const std::string what = failure.file() == file.path() ? failure.reason() : failure.what();
  try {
    journal.restore(file);
    removeJournal(journalPath);
  } catch (const Failure& second) {
    throw Failure(Status::WriteFailed, file.path(),
                  what + "; restoring failed too (" + second.what() + "); the next repack command on this image " +
                      "restores it from " + journalPath);
  }
  throw Failure(Status::WriteFailed, file.path(), what + "; image restored");
}

// Room on the file system for the journal and for the image's growth, so
// that a full disc stops the put before its first write.
void checkFreeSpace(const FileHandle& file, const Journal& journal, const FileEdit& edit) {
  const std::optional<std::uint64_t> available = file.freeSpace();
  if (!available) return;  // nothing to go by: the writes will tell
  const std::uint64_t length = file.length();
  const std::uint64_t needed = journal.byteSize() + (edit.newLength > length ? edit.newLength - length : 0);
  if (needed > *available) {
    throw Failure(Status::NoRoom, file.path(), "not enough free space on its file system: the put needs " +
                                                   std::to_string(needed) + " bytes, " + std::to_string(*available) +
                                                   " are free");
  }
}

}  // namespace

void applyEdit(Image& image, const FileEdit& edit, const std::function<void()>& check) {
  FileHandle& file = image.file();
  const Journal journal = Journal::record(file, edit);
  checkFreeSpace(file, journal, edit);
  const std::string journalPath = Journal::pathFor(file.path());
  journal.save(journalPath);
  try {
    write(file, edit);
    check();
  } catch (const Failure& failure) {
    rollBack(file, journal, journalPath, failure);
  }
  removeJournal(journalPath);
}

std::string recoverFromJournal(const std::string& imagePath) {
  const std::string journalPath = Journal::pathFor(imagePath);
  discardFile(journalPath + ".tmp");  // never put in place, so never used
  if (!fileExists(journalPath)) return {};
  FileHandle journalFile = openFile(journalPath, O_RDONLY, Status::JournalDamaged);
  Journal journal;
  try {
    journal = Journal::parse(readWhole(journalFile, Status::JournalDamaged));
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
  const bool finished = journal.fullyApplied(image);
  journal.restore(image);
  removeJournal(journalPath);
  return imagePath + ": rolled back a put that was interrupted " +
         (finished ? "after writing, before its check" : "while writing") + "; the image is as it was before";
}

}  // namespace repack
