#include "write/cueupdate.h"

#include "base/status.h"
#include "base/text.h"
#include "platform/io.h"
#include "sector/cueshift.h"
#include "sector/cuesheet.h"
#include "write/journal.h"

namespace repack {

namespace {

std::string backupFor(const std::string& imagePath) { return Journal::pathFor(imagePath) + ".cue"; }

std::string readText(const std::string& path, Status status) {
  const FileHandle file = openFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, status);
  const FileInfo info = file.statInfo(status);
  if (!info.regular) throw Failure(status, path, "not a regular file");
  if (info.size > cue::kMaxCueSheetSize) throw Failure(status, path, "is too large for a cue sheet");
  std::string text(static_cast<std::size_t>(info.size), '\0');
  if (!file.readAt(0, reinterpret_cast<std::uint8_t*>(text.data()), text.size())) throw Failure(status, path, "ended while being read");
  return text;
}

// Under a temporary name beside it, flushed, then renamed over it.
void writeText(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".repack-tmp";
  discardFile(temporary);
  {
    FileHandle file = openFile(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, Status::WriteFailed);
    file.writeAt(0, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), Status::WriteFailed);
    file.sync(Status::WriteFailed);
  }
  replaceFile(temporary, path, Status::WriteFailed, "cannot put the new cue sheet in place");
  syncFolderOf(path, Status::WriteFailed);
}

}  // namespace

CueSheetUpdate::CueSheetUpdate(const Image& image, std::uint64_t shift)
    : path_(image.files().cueSheet), backup_(backupFor(image.path())), shift_(shift) {
  firstTrack_ = image.files().laterTracks.front().number;
  lastTrack_ = image.files().laterTracks.back().number;
  original_ = readText(path_, Status::Damaged);
  shifted_ = cue::withTracksShifted(original_, firstTrack_, shift_, path_);
}

std::string CueSheetUpdate::tracks() const {
  return firstTrack_ == lastTrack_ ? "track " + num(firstTrack_) : "tracks " + num(firstTrack_) + " to " + num(lastTrack_);
}

void CueSheetUpdate::saveOriginal() const { writeText(backup_, original_); }

void CueSheetUpdate::writeNew() const { writeText(path_, shifted_); }

void CueSheetUpdate::restoreOriginal() const {
  if (readText(path_, Status::WriteFailed) != original_) writeText(path_, original_);
  discardOriginal();
}

void CueSheetUpdate::discardOriginal() const {
  removeFile(backup_, Status::WriteFailed, "cannot remove the copy of the cue sheet");
  syncFolderOf(backup_, Status::WriteFailed);
}

std::optional<std::string> recoverCueSheet(const ImageFiles& files, bool rolledBack) {
  const std::string backup = backupFor(files.image);
  discardFile(backup + ".repack-tmp");
  if (!fileExists(backup)) return std::nullopt;
  std::optional<std::string> restored;
  if (rolledBack) {
    const std::string& cueSheet = files.cueSheet;
    if (cueSheet.empty()) {
      throw Failure(Status::JournalDamaged, backup, "keeps the cue sheet of the put that was rolled back, but no cue sheet "
                                                    "beside the image names it; the copy was left alone");
    }
    writeText(cueSheet, readText(backup, Status::JournalDamaged));
    restored = cueSheet + ": restored as it was before the interrupted put";
  }
  removeFile(backup, Status::WriteFailed, "cannot remove the copy of the cue sheet");
  syncFolderOf(backup, Status::WriteFailed);
  return restored;
}

}  // namespace repack
