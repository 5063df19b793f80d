// The journal that makes a put undoable: the image's original length and
// the original bytes of every region about to change, kept next to the
// image as IMAGE.repack-journal while the image is being written.
//
// Layout (little-endian). Header: magic "REPACKJ" and version byte (6;
// versions 3 to 5 are read too: 5 has no clone fields, 3 and 4 no cue
// sheet part either); original length (8); new length (8); the image's
// identity, device (8) and inode (8); image name length (4) and the name;
// region count (4); per region: offset (8), length (8), count of original
// bytes kept (8, the part inside the original length), and where they are
// a clone, the journal byte of the first of them (8, 0 when they are
// copied); the clone block size (4, 0 for none); then the cue sheet the
// put rewrites: its path's length (4, 0 for none) and the path, the length
// of its old text (4) and the text, the length of its new text (4) and the
// text.
// Body, per region: its original bytes unless they are a clone, then a
// CRC-32C of its new bytes in each 512-byte unit of the image it touches
// (4 each; units lie at multiples of 512 in the image, so that a write cut
// short never ends inside one, and the region's first and last unit may be
// shorter). Then the clones: each region kept as one is widened to whole
// blocks of the image (to its end at most), widened regions that touch are
// merged, and each such run of blocks lies at the next multiple of the
// block size in the journal, where the file system shares it with the
// image, or else holds a copy of it. Then a CRC-32C of everything before
// it (4), and last a state byte outside that checksum: 0 while the put
// writes, 1 once its check has passed. A region at or past the new length
// is the tail an edit cuts off: its units count as new once the image ends
// before them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/edit.h"
#include "platform/io.h"

namespace repack {

struct JournalRegion {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t kept = 0;    // original bytes kept: those inside the original length
  std::uint64_t keptAt = 0;  // journal byte of the first of them
  std::uint64_t crcsAt = 0;  // journal byte of its units' CRCs
  bool cloned = false;       // its kept bytes lie in a clone of the image's blocks
  std::uint64_t units() const;
};

// A run of whole blocks of the image that the journal holds as a clone:
// image bytes [start, end) at journal byte `at`.
struct CloneRun {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t at = 0;
};

// A cue sheet rewritten with the image (its tracks moved): both its texts,
// so that a rollback or a completion can leave it as either.
struct JournalCueSheet {
  std::string path;  // as the system resolves it, every link on the way followed
  std::string oldText;
  std::string newText;
};

// What an interrupted put left in the image's journaled regions.
struct JournalVerdict {
  bool fullyApplied = false;  // every unit holds its new bytes, at the new length
  std::string foreign;        // else empty; the bytes that hold neither, e.g. "bytes 100 to 611"
};

// The CRC-32C of the new bytes of each of a region's units, fed in order,
// and a digest of all of them (a CRC-32C over the units' CRCs, carried on
// from region to region): the put holds the digest of the bytes it writes
// against that of the bytes its journal was made of.
class UnitCrcs {
 public:
  UnitCrcs(std::uint64_t offset, std::uint32_t digest) : at_(offset), digest_(digest) {}
  void add(const std::uint8_t* bytes, std::size_t length);
  // The last unit's CRC when it ends short of a unit boundary.
  void finish();
  // The CRCs completed so far, handed over once.
  Bytes take();
  // Of the CRCs taken so far.
  std::uint32_t digest() const { return digest_; }

 private:
  std::uint64_t at_;
  std::uint32_t crc_ = 0;
  bool pending_ = false;
  Bytes crcs_;
  std::uint32_t digest_;
};

// A journal in place, open for the rest of the put, and the digest of the
// new bytes it was made of (see UnitCrcs).
struct SavedJournal {
  FileHandle file;
  std::uint32_t newBytesDigest = 0;
};

class Journal {
 public:
  // New bytes are checksummed in units of this size, at its multiples in
  // the image; a put and a rollback end each write on one of them (or at
  // the region's end), so that a crash leaves every unit old or new.
  static constexpr std::size_t kUnit = 512;

  // Beside the image's own file, whatever link it was named by: its name
  // with this ending. The journal is written under its own path with
  // kTemporaryEnding, then renamed.
  static constexpr char kEnding[] = ".repack-journal";
  static constexpr char kTemporaryEnding[] = ".tmp";
  static std::string pathFor(const std::string& imagePath);
  // The journal of this edit of the image, and of the cue sheet rewritten
  // with it; nothing is read yet.
  static Journal forEdit(const FileHandle& image, const FileEdit& edit,
                         std::optional<JournalCueSheet> cueSheet = std::nullopt);
  // Reads a journal's header and checks its checksum; throws Damage saying
  // what is wrong with it.
  static Journal load(const FileHandle& file);

  // How many bytes the journal takes on disc.
  std::uint64_t byteSize() const;
  // Writes it under a temporary name (the original bytes read from
  // `image`, the unit checksums of the edit's new bytes), flushes it and
  // renames it into place, so that a journal in place is always whole.
  // Throws Failure(WriteFailed), or Interrupted when asked to stop, and
  // leaves no file behind. Gives the journal in place once it is sure that
  // the name leads to the file it wrote and the rename is durable.
  SavedJournal save(const std::string& path, const FileHandle& image, const FileEdit& edit,
                    const ProgressCallback& progress) const;
  // Records in the journal in place, durably, that the put's check has
  // passed and its image is flushed: the put's commit point, after which
  // the next command completes it instead of rolling it back.
  static void markChecked(FileHandle& journal);
  bool checked() const { return checked_; }
  const std::optional<JournalCueSheet>& cueSheet() const { return cueSheet_; }
  // Removes the journal at `path` and makes its removal durable.
  static void remove(const std::string& path);

  // Empty when it can belong to this image, else why not.
  std::string mismatchWith(const FileHandle& image) const;
  // Reads every journaled region of the image against the journal.
  JournalVerdict examine(const FileHandle& image, const FileHandle& journal) const;
  // Writes the original bytes back from `journal`, restores the length and flushes.
  void restore(FileHandle& image, const FileHandle& journal, const ProgressCallback& progress) const;

 private:
  std::string imageName_;
  FileIdentity identity_;
  std::uint64_t originalLength_ = 0;
  std::uint64_t newLength_ = 0;
  std::vector<JournalRegion> regions_;
  std::optional<JournalCueSheet> cueSheet_;
  bool checked_ = false;
  bool legacyChunks_ = false;  // written by version 3, whose chunks could end inside a unit
  bool legacyLayout_ = false;  // written by version 3 or 4, without the cue sheet part
  bool legacyClones_ = false;  // written by version 3 to 5, without the clone fields
  std::uint32_t cloneBlock_ = 0;
  std::vector<CloneRun> clones_;
  std::uint64_t bodyEnd_ = 0;  // where the trailer starts

  static FileHandle placedJournal(const std::string& path, const FileIdentity& written);
  Bytes header() const;
  void placeBody(std::uint64_t headerSize);
  void placeClones(std::uint64_t from);
  void placeRead(std::uint64_t headerSize);
  std::uint32_t writeTo(FileHandle& file, const FileHandle& image, const FileEdit& edit,
                        const ProgressCallback& progress) const;
};

}  // namespace repack
