#include "write/writer.h"

#include <algorithm>
#include <exception>
#include <numeric>

#include "base/status.h"
#include "platform/interrupt.h"
#include "write/journal.h"

namespace repack {

namespace {

// A region whose source reads the file before it, a chunk at a time from
// its end, as memmove copies to a later place: each byte is read before it
// is overwritten. Its chunks meet at multiples of `boundary` in the file,
// as every write of a put ends.
template <typename Written>
void writeFromEnd(const FileRegion& region, std::uint64_t boundary, Written written) {
  ChunkBuffer chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, region.source.length())));
  for (std::uint64_t end = region.offset + region.source.length(); end > region.offset;) {
    const std::uint64_t reach = end - std::min<std::uint64_t>(chunk.size(), end - region.offset);
    std::uint64_t start = std::max(region.offset, (reach + boundary - 1) / boundary * boundary);
    if (start >= end) start = std::max(region.offset, (end - 1) / boundary * boundary);
    const auto length = static_cast<std::size_t>(end - start);
    region.source.read(start - region.offset, chunk.data(), length);
    written(start, chunk.data(), length);
    end = start;
  }
}

// The bytes [offset, offset + length) of the file as they are now, a chunk
// at a time.
template <typename Visit>
void readBack(const FileHandle& file, std::uint64_t offset, std::uint64_t length, Visit visit) {
  ChunkBuffer chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, length)));
  for (std::uint64_t done = 0; done < length;) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - done));
    if (!file.readAt(offset + done, chunk.data(), piece, Status::WriteFailed)) {
      throw Failure(Status::WriteFailed, file.path(), "ended before byte " + std::to_string(offset + done + piece) + " while being read back");
    }
    visit(chunk.data(), piece);
    done += piece;
  }
}

// Writes without waiting for the disc: the caller syncs once the check has
// read everything back, so that the check runs while the disc works. Stops
// after the chunk in progress when asked to. Gives the digest of the new
// bytes as written, to hold against that of those the journal was made of.
// Regions that move bytes of the file go first, from their end; their
// part of the digest is read back once every byte of theirs is written.
std::uint32_t write(FileHandle& file, const FileEdit& edit, const ProgressCallback& progress) {
  if (edit.newLength > file.length()) file.resize(edit.newLength, Status::WriteFailed);
  const std::uint64_t total = edit.bytesWritten();
  const std::uint64_t boundary = std::lcm(std::uint64_t{Journal::kUnit}, edit.sectorSize);
  std::uint64_t done = 0;
  const auto written = [&](std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
    stopIfInterrupted();
    file.writeAt(offset, bytes, length, Status::WriteFailed);
    file.startFlush(offset, length);
    done += length;
    if (progress) progress(done, total);
  };
  for (const FileRegion& region : edit.regions) {
    if (region.movesFileBytes) writeFromEnd(region, boundary, written);
  }
  std::uint32_t digest = 0;
  for (const FileRegion& region : edit.regions) {
    UnitCrcs crcs(region.offset, digest);
    const auto add = [&](const std::uint8_t* bytes, std::size_t length) {
      crcs.add(bytes, length);
      crcs.take();
    };
    if (region.movesFileBytes) {
      readBack(file, region.offset, region.source.length(), add);
    } else {
      region.source.forEachChunk(
          [&](std::uint64_t at, const std::uint8_t* bytes, std::size_t length) {
            written(region.offset + at, bytes, length);
            add(bytes, length);
          },
          region.offset, boundary);
    }
    crcs.finish();
    crcs.take();
    digest = crcs.digest();
  }
  stopIfInterrupted();  // noted during the last write: before the check's long read
  return digest;
}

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

// Restores the image after `stop`, then throws a failure that says both.
[[noreturn]] void rollBack(FileHandle& file, const Journal& journal, FileHandle journalFile,
                           const std::string& journalPath, const Stop& stop) {
  try {
    journal.restore(file, journalFile, {});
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

FreeSpace requireFreeSpace(const Image& image, const FileEdit& edit) {
  return checkFreeSpace(image.file(), Journal::forEdit(image.file(), edit), edit);
}

std::string applyEdit(Image& image, const FileEdit& edit, const std::function<void()>& check,
                      const EditProgress& progress) {
  const InterruptNoting noting;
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
    SavedJournal placed = saveJournal(journal, journalPath, file, edit, report(EditStage::Saving, 0));
    // One boundary: whatever stops the put before its commit point, the
    // image is restored at once.
    try {
      if (write(file, edit, report(EditStage::Writing, saved)) != placed.newBytesDigest) {
        throw Failure(Status::HostFile, file.path(),
                      "a host file changed while the put read it: the bytes written are not those its journal was made of");
      }
      check();
      stopIfInterrupted();
      file.sync(Status::WriteFailed);
      Journal::markChecked(placed.file);  // the commit point
    } catch (...) {
      rollBack(file, journal, std::move(placed.file), journalPath, stopFor(std::current_exception(), file.path()));
    }
  }  // closed, so that it can be removed
  return removeCommitted(journalPath);
}

}  // namespace repack
