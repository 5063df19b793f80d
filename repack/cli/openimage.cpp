#include "cli/openimage.h"

#include "base/status.h"
#include "base/text.h"
#include "write/journal.h"
#include "write/keptruns.h"
#include "write/recovery.h"

namespace repack {

namespace {

// Held for the whole command. Opened without blocking: a FIFO with no
// writer would wait forever.
FileHandle lockFile(const std::string& path) {
  FileHandle lock = openFile(path, O_RDONLY | O_NONBLOCK, Status::Damaged);
  if (!lock.statInfo(Status::Damaged).regular) throw Failure(Status::Damaged, path, "not a regular file");
  if (!lock.tryLock()) {
    throw Failure(Status::Other, path, "another repack command is working on this image");
  }
  return lock;
}

constexpr const char* kDryRunKeepsTheJournal =
    "a dry run leaves it alone; the next repack command that is not a dry run will roll the put back, or complete it "
    "if its check had passed";
constexpr const char* kPatchKeepsTheJournal =
    "put --patch makes no patch of a half-written image and leaves it alone; the next repack command that is not a "
    "dry run or put --patch will roll the put back, or complete it if its check had passed";

}  // namespace

LockedImage lockImage(const std::string& typed) {
  ImageFiles files = ImageFiles::locate(typed);
  FileHandle lock = lockFile(files.image);
  return LockedImage{typed, std::move(files), std::move(lock)};
}

void refusePendingPut(const std::string& imagePath, PendingPut why) {
  if (why == PendingPut::Recover) return;
  const std::string journal = Journal::pathFor(imagePath);
  if (!fileExists(journal)) return;
  const char* keptBecause = why == PendingPut::RefuseForDryRun ? kDryRunKeepsTheJournal : kPatchKeepsTheJournal;
  throw Failure(Status::JournalDamaged, imagePath, "an interrupted put left its journal " + journal + "; " + keptBecause);
}

Image openImage(const LockedImage& locked, Output& out, PendingPut pending) {
  refusePendingPut(locked.files.image, pending);
  Image image = Image::open(locked.files);
  if (pending != PendingPut::RefuseForDryRun) {
    const std::vector<std::string> recovered = recoverImage(image.files());
    // First, before any other line: the window shows them (src/toollines.h).
    for (const std::string& line : recovered) out << Printable(line) << "\n";
    if (!recovered.empty()) image = Image::open(ImageFiles::locate(locked.typed));
    // The bytes an apply stopped before its end kept for its second pass.
    KeptRuns::discardLeftover(image.path());
  }
  for (const std::string& note : image.files().notes) out << Printable(note) << "\n";
  return image;
}

void requireXaSectors(const Image& image) {
  if (!image.storesXaSectors()) {
    throw Failure(Status::Other, image.path(), "--raw needs a raw Mode 2 image (a .bin of 2352-byte Mode 2 sectors); "
                                               "this one holds 2048-byte or Mode 1 sectors");
  }
}

ReadImage openForReading(const std::string& typed, Output& out, bool raw) {
  LockedImage locked = lockImage(typed);
  Image image = openImage(locked, out);
  if (raw) requireXaSectors(image);
  iso::FileSystem fs = iso::FileSystem::read(image);
  return ReadImage{std::move(locked), std::move(image), std::move(fs)};
}

}  // namespace repack
