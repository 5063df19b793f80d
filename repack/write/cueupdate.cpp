#include "write/cueupdate.h"

#include "base/status.h"
#include "base/text.h"
#include "platform/io.h"
#include "sector/cueshift.h"
#include "sector/cuesheet.h"
#include "sector/imagefiles.h"

namespace repack {

namespace {

// Where an earlier version of the tool kept the old text.
std::string earlierCopyFor(const std::string& imagePath) { return Journal::pathFor(imagePath) + kEarlierCueCopyEnding; }

std::string temporaryFor(const std::string& path) { return path + kCueSheetTemporaryEnding; }

FileHandle openText(const std::string& path, Status status) {
  FileHandle file = openFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, status);
  const FileInfo info = file.statInfo(status);
  if (!info.regular) throw Failure(status, path, "not a regular file");
  if (info.size > cue::kMaxCueSheetSize) throw Failure(status, path, "is too large for a cue sheet");
  return file;
}

std::string readText(const FileHandle& file, Status status) {
  std::string text(static_cast<std::size_t>(file.length()), '\0');
  if (!file.readAt(0, reinterpret_cast<std::uint8_t*>(text.data()), text.size(), status)) {
    throw Failure(status, file.path(), "ended while being read");
  }
  return text;
}

std::string readText(const std::string& path, Status status) { return readText(openText(path, status), status); }

// Under a temporary name beside it, with its permissions, flushed, then
// renamed over it; a failure leaves no temporary.
void writeText(const std::string& path, const std::string& text, Status status) {
  const std::string temporary = temporaryFor(path);
  discardFile(temporary);
  try {
    const FileHandle old = openText(path, status);
    FileHandle file = openFile(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, status, 0600);
    file.takeAccessOf(old, status);
    file.writeAt(0, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), status);
    file.sync(status);
  } catch (...) {
    discardFile(temporary);
    throw;
  }
  try {
    replaceFile(temporary, path, status, "cannot put the new cue sheet in place");
  } catch (...) {
    discardFile(temporary);
    throw;
  }
  syncFolderOf(path, status);
}

}  // namespace

CueSheetUpdate::CueSheetUpdate(const Image& image, std::uint64_t shift) : path_(image.files().cueSheet), shift_(shift) {
  firstTrack_ = image.files().laterTracks.front().number;
  lastTrack_ = image.files().laterTracks.back().number;
  original_ = readText(path_, Status::Damaged);
  shifted_ = cue::withTracksShifted(original_, firstTrack_, shift_, path_);
}

std::string CueSheetUpdate::tracks() const {
  return firstTrack_ == lastTrack_ ? "track " + num(firstTrack_) : "tracks " + num(firstTrack_) + " to " + num(lastTrack_);
}

JournalCueSheet CueSheetUpdate::journalPart() const { return {realPathOf(path_), original_, shifted_}; }

void CueSheetUpdate::writeNew() const {
  if (readText(path_, Status::HostFile) != original_) {
    throw Failure(Status::HostFile, path_, "changed while the put ran; its new track times were not written");
  }
  writeText(path_, shifted_, Status::WriteFailed);
}

void CueSheetUpdate::restoreOriginal() const {
  if (readText(path_, Status::WriteFailed) == shifted_) writeText(path_, original_, Status::WriteFailed);
}

CueSheetState examineCueSheet(const JournalCueSheet& cueSheet, const std::string& imagePath) {
  const std::string& path = cueSheet.path;
  std::string text;
  try {
    text = readText(path, Status::JournalDamaged);
    if (realPathOf(ImageFiles::locate(path).image) != realPathOf(imagePath)) {
      throw Failure(Status::JournalDamaged, path, "does not describe " + imagePath);
    }
  } catch (const Failure& failure) {
    throw Failure(Status::JournalDamaged, Journal::pathFor(imagePath),
                  "names the cue sheet " + path + " of the interrupted put, but " + failure.reason() +
                      "; image and journal left alone");
  }
  if (text == cueSheet.oldText) return CueSheetState::Old;
  return text == cueSheet.newText ? CueSheetState::New : CueSheetState::Neither;
}

std::optional<std::string> settleCueSheet(const JournalCueSheet& cueSheet, CueSheetState state, bool completed) {
  const std::string& path = cueSheet.path;
  discardFile(temporaryFor(path));
  if (state == CueSheetState::Neither) {
    return path + ": left as it is: it holds neither its text from before the interrupted put nor the one the put wrote";
  }
  if (completed == (state == CueSheetState::New)) return std::nullopt;
  writeText(path, completed ? cueSheet.newText : cueSheet.oldText, Status::WriteFailed);
  return path + (completed ? ": given the new places of its tracks, as the completed put left them"
                           : ": restored as it was before the interrupted put");
}

std::optional<std::string> recoverEarlierCueCopy(const ImageFiles& files, bool rolledBack) {
  const std::string copy = earlierCopyFor(files.image);
  discardFile(temporaryFor(copy));
  if (!fileExists(copy)) return std::nullopt;
  std::optional<std::string> restored;
  if (rolledBack) {
    const std::string& cueSheet = files.cueSheet;
    if (cueSheet.empty()) {
      throw Failure(Status::JournalDamaged, copy, "keeps the cue sheet of the put that was rolled back, but no cue sheet "
                                                  "beside the image names it; the copy was left alone");
    }
    writeText(cueSheet, readText(copy, Status::JournalDamaged), Status::WriteFailed);
    restored = cueSheet + ": restored as it was before the interrupted put";
  }
  removeFile(copy, Status::WriteFailed, "cannot remove the copy of the cue sheet");
  syncFolderOf(copy, Status::WriteFailed);
  return restored;
}

}  // namespace repack
