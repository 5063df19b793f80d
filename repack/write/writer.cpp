#include "write/writer.h"

#include <numeric>

#include "base/status.h"
#include "write/journal.h"

namespace repack {

namespace {

// Writes without waiting for the disc: the caller syncs once the check has
// read everything back, so that the check runs while the disc works.
void write(FileHandle& file, const FileEdit& edit, const ProgressCallback& progress) {
  if (edit.newLength > file.length()) file.resize(edit.newLength, Status::WriteFailed);
  const std::uint64_t total = edit.bytesWritten();
  const std::uint64_t boundary = std::lcm(std::uint64_t{Journal::kUnit}, edit.sectorSize);
  std::uint64_t done = 0;
  for (const FileRegion& region : edit.regions) {
    region.source.forEachChunk(
        [&](std::uint64_t at, const std::uint8_t* bytes, std::size_t length) {
          file.writeAt(region.offset + at, bytes, length, Status::WriteFailed);
          file.startFlush(region.offset + at, length);
          done += length;
          if (progress) progress(done, total);
        },
        region.offset, boundary);
  }
}

// Restores the image after `failure`, then throws a failure that says both.
[[noreturn]] void rollBack(FileHandle& file, const Journal& journal, FileHandle journalFile,
                           const std::string& journalPath, const Failure& failure) {
  const std::string what = failure.file() == file.path() ? failure.reason() : failure.what();
  try {
    journal.restore(file, journalFile, {});
    journalFile = FileHandle();  // closed, so that it can be removed
    Journal::remove(journalPath);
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

void requireFreeSpace(const Image& image, const FileEdit& edit) {
  checkFreeSpace(image.file(), Journal::forEdit(image.file(), edit), edit);
}

void applyEdit(Image& image, const FileEdit& edit, const std::function<void()>& check, const EditProgress& progress) {
  FileHandle& file = image.file();
  const Journal journal = Journal::forEdit(file, edit);
  checkFreeSpace(file, journal, edit);
  const std::string journalPath = Journal::pathFor(file.path());
  // Saving and writing as one whole: the journal's bytes, then the image's.
  const std::uint64_t saved = journal.byteSize(), total = saved + edit.bytesWritten();
  const auto report = [&](EditStage stage, std::uint64_t before) -> ProgressCallback {
    if (!progress) return {};
    return [&progress, stage, before, total](std::uint64_t done, std::uint64_t) { progress(stage, before + done, total); };
  };
  {
    // The journal is read back and marked through the file written, never
    // by its name again, which someone else may make lead elsewhere.
    FileHandle journalFile = journal.save(journalPath, file, edit, report(EditStage::Saving, 0));
    try {
      write(file, edit, report(EditStage::Writing, saved));
      check();
      file.sync(Status::WriteFailed);
      Journal::markChecked(journalFile);
    } catch (const Failure& failure) {
      rollBack(file, journal, std::move(journalFile), journalPath, failure);
    }
  }  // closed, so that it can be removed
  Journal::remove(journalPath);
}

}  // namespace repack
