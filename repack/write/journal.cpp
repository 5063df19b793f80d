#include "write/journal.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/crc.h"
#include "base/status.h"
#include "base/text.h"
#include "platform/interrupt.h"
#include "write/fileread.h"

namespace repack {

namespace {

// Version 6 adds the clone fields to the layout of version 5, which adds
// the cue sheet part to the layout of version 4. Version 4 has the layout
// of version 3; its puts write every chunk to end on a unit boundary,
// where those of version 3 ended a chunk wherever a megabyte of a region
// ended.
const char kMagic[8] = {'R', 'E', 'P', 'A', 'C', 'K', 'J', 6};
constexpr char kLegacyVersion = 3;
constexpr char kNoCueSheetVersion = 4;
constexpr char kNoCloneVersion = 5;
constexpr std::uint32_t kMaxCloneBlock = 1 << 20;
constexpr std::uint64_t kUnit = Journal::kUnit;
constexpr std::uint64_t kTrailerSize = 4 + 1;  // checksum, state byte
constexpr std::uint32_t kMaxNameLength = 4096;
constexpr std::uint32_t kMaxCueText = 256 * 1024;  // the cue reader's own limit
constexpr std::uint32_t kMaxRegions = 1 << 20;
constexpr std::uint8_t kStateWriting = 0;
constexpr std::uint8_t kStateChecked = 1;

// Reads a journal's header fields in order, failing on any that runs past
// the end of the file, before memory is set aside for it.
class HeaderReader {
 public:
  HeaderReader(const FileHandle& file, std::uint64_t length) : file_(file), length_(length) {}
  std::uint32_t u32() { return ByteView(bytes(4), 0).le32(0); }
  std::uint64_t u64() { return ByteView(bytes(8), 0).le64(0); }
  Bytes bytes(std::uint64_t length) {
    if (length > length_ - at_) throw Damage("the journal ends early at byte " + num(at_));
    Bytes out(static_cast<std::size_t>(length));
    if (!file_.readAt(at_, out.data(), out.size(), Status::JournalDamaged)) throw Damage("the journal shrank while being read");
    at_ += length;
    return out;
  }
  std::uint64_t at() const { return at_; }

 private:
  const FileHandle& file_;
  std::uint64_t length_;
  std::uint64_t at_ = 0;
};

// Writes the journal's bytes in order through a buffer of one chunk, and
// keeps their checksum.
class JournalWriter {
 public:
  explicit JournalWriter(FileHandle& file) : file_(file), buffer_(kChunkSize) {}
  void put(const std::uint8_t* data, std::size_t length) {
    crc_ = crc32c(data, length, crc_);
    while (length > 0) {
      const std::size_t piece = std::min(length, buffer_.size() - filled_);
      std::copy_n(data, piece, buffer_.data() + filled_);
      filled_ += piece;
      data += piece;
      length -= piece;
      if (filled_ == buffer_.size()) flush();
    }
  }
  void put(const Bytes& bytes) { put(bytes.data(), bytes.size()); }
  void padTo(std::uint64_t at) { put(Bytes(static_cast<std::size_t>(at - written()), 0)); }
  // Makes the image's bytes [offset, offset + length) the journal's next
  // ones by sharing its blocks; false where the system refuses.
  bool clone(const FileHandle& image, std::uint64_t offset, std::uint64_t length) {
    if (filled_ > 0) flush();
    return image.cloneInto(file_, offset, length, at_, Status::WriteFailed);
  }
  // Counts bytes that a clone has put in place already.
  void passOver(const std::uint8_t* data, std::size_t length) {
    crc_ = crc32c(data, length, crc_);
    at_ += length;
  }
  void finish() {
    Bytes trailer;
    appendLe32(trailer, crc_);
    trailer.push_back(kStateWriting);
    put(trailer);
    flush();
  }
  std::uint64_t written() const { return at_ + filled_; }

 private:
  void flush() {
    file_.writeAt(at_, buffer_.data(), filled_, Status::WriteFailed);
    file_.startFlush(at_, filled_);
    at_ += filled_;
    filled_ = 0;
  }
  FileHandle& file_;
  ChunkBuffer buffer_;
  std::size_t filled_ = 0;
  std::uint64_t at_ = 0;
  std::uint32_t crc_ = 0;
};

// Copies the image's bytes [offset, offset + length) into the journal.
void copyKept(JournalWriter& out, const FileHandle& image, std::uint64_t offset, std::uint64_t length,
              const ProgressCallback& progress, std::uint64_t total) {
  forEachFileChunk(image, offset, length, Status::Damaged, [&](std::uint64_t, const std::uint8_t* bytes, std::size_t piece) {
    stopIfInterrupted();
    out.put(bytes, piece);
    if (progress) progress(out.written(), total);
  });
}

// The cue sheet part of a journal's header; none when its path is empty.
std::optional<JournalCueSheet> readCueSheet(HeaderReader& reader) {
  const auto text = [&reader](const char* what, std::uint32_t limit) {
    const std::uint32_t length = reader.u32();
    if (length > limit) throw Damage(std::string("its cue sheet's ") + what + " is " + num(length) + " bytes long");
    const Bytes bytes = reader.bytes(length);
    return std::string(bytes.begin(), bytes.end());
  };
  std::string path = text("path", kMaxNameLength);
  if (path.empty()) return std::nullopt;
  std::string oldText = text("old text", kMaxCueText);
  std::string newText = text("new text", kMaxCueText);
  return JournalCueSheet{std::move(path), std::move(oldText), std::move(newText)};
}

}  // namespace

std::uint64_t JournalRegion::units() const {
  return length == 0 ? 0 : (offset + length - 1) / kUnit - offset / kUnit + 1;
}

void UnitCrcs::add(const std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, kUnit - at_ % kUnit));
    crc_ = crc32c(bytes, piece, crc_);
    pending_ = true;
    at_ += piece;
    bytes += piece;
    length -= piece;
    if (at_ % kUnit == 0) finish();
  }
}

void UnitCrcs::finish() {
  if (!pending_) return;
  appendLe32(crcs_, crc_);
  crc_ = 0;
  pending_ = false;
}

Bytes UnitCrcs::take() {
  Bytes taken = std::exchange(crcs_, {});
  digest_ = crc32c(taken.data(), taken.size(), digest_);
  return taken;
}

std::string Journal::pathFor(const std::string& imagePath) { return realPathOf(imagePath) + kEnding; }

Journal Journal::forEdit(const FileHandle& image, const FileEdit& edit, std::optional<JournalCueSheet> cueSheet) {
  Journal journal;
  journal.cueSheet_ = std::move(cueSheet);
  journal.imageName_ = fileNameOf(realPathOf(image.path()));
  journal.identity_ = identityOf(image);
  journal.originalLength_ = image.length();
  journal.newLength_ = edit.newLength;
  // The journal lies beside the image, on its file system.
  journal.cloneBlock_ = image.cloneBlockSize();
  if (journal.cloneBlock_ > kMaxCloneBlock || journal.cloneBlock_ % kUnit != 0) journal.cloneBlock_ = 0;
  for (const FileRegion& region : edit.regions) {
    JournalRegion kept;
    kept.offset = region.offset;
    kept.length = region.source.length();
    kept.kept = region.offset >= journal.originalLength_
                    ? 0
                    : std::min<std::uint64_t>(kept.length, journal.originalLength_ - region.offset);
    kept.cloned = journal.cloneBlock_ > 0 && kept.kept > 0;
    journal.regions_.push_back(kept);
  }
  journal.placeBody(journal.header().size());
  return journal;
}

Bytes Journal::header() const {
  Bytes out(kMagic, kMagic + sizeof kMagic);
  appendLe64(out, originalLength_);
  appendLe64(out, newLength_);
  appendLe64(out, identity_.device);
  appendLe64(out, identity_.inode);
  appendLe32(out, static_cast<std::uint32_t>(imageName_.size()));
  out.insert(out.end(), imageName_.begin(), imageName_.end());
  appendLe32(out, static_cast<std::uint32_t>(regions_.size()));
  for (const JournalRegion& region : regions_) {
    appendLe64(out, region.offset);
    appendLe64(out, region.length);
    appendLe64(out, region.kept);
    if (!legacyClones_) appendLe64(out, region.cloned ? region.keptAt : 0);
  }
  if (legacyLayout_) return out;  // loaded from an older version: only its size is asked
  if (!legacyClones_) appendLe32(out, cloneBlock_);
  const auto appendText = [&out](const std::string& text) {
    appendLe32(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
  };
  appendText(cueSheet_ ? cueSheet_->path : std::string());
  if (cueSheet_) {
    appendText(cueSheet_->oldText);
    appendText(cueSheet_->newText);
  }
  return out;
}

namespace {

std::uint64_t roundUp(std::uint64_t value, std::uint64_t step) { return (value + step - 1) / step * step; }

}  // namespace

void Journal::placeBody(std::uint64_t headerSize) {
  std::uint64_t at = headerSize;
  for (JournalRegion& region : regions_) {
    if (!region.cloned) {
      region.keptAt = at;
      at += region.kept;
    }
    region.crcsAt = at;
    at += region.units() * 4;
  }
  placeClones(at);
}

// Widens each cloned region to whole blocks, merges those that touch and
// lays each run at the next block of the journal from `from`.
void Journal::placeClones(std::uint64_t from) {
  clones_.clear();
  std::uint64_t at = from;
  for (JournalRegion& region : regions_) {
    if (!region.cloned) continue;
    const std::uint64_t start = region.offset / cloneBlock_ * cloneBlock_;
    const std::uint64_t end = std::min(roundUp(region.offset + region.kept, cloneBlock_), originalLength_);
    if (clones_.empty() || start > clones_.back().end) {
      clones_.push_back({start, end, roundUp(at, cloneBlock_)});
    } else {
      clones_.back().end = std::max(clones_.back().end, end);
    }
    const CloneRun& run = clones_.back();
    region.keptAt = run.at + (region.offset - run.start);
    at = run.at + (run.end - run.start);
  }
  bodyEnd_ = at;
}

// A journal read names where its clones lie: they must lie where its writer
// lays them, whole inside it.
void Journal::placeRead(std::uint64_t headerSize) {
  std::vector<std::uint64_t> named;
  for (std::size_t i = 0; i < regions_.size(); ++i) {
    const JournalRegion& region = regions_[i];
    named.push_back(region.keptAt);
    if (!region.cloned) continue;
    if (cloneBlock_ == 0 || cloneBlock_ > kMaxCloneBlock || cloneBlock_ % kUnit != 0) {
      throw Damage("its clone block size is " + num(cloneBlock_));
    }
    if (region.kept == 0 || region.offset + region.kept > originalLength_) throw Damage("region " + num(i) + " clones bytes past the image");
  }
  placeBody(headerSize);
  for (std::size_t i = 0; i < regions_.size(); ++i) {
    if (regions_[i].cloned && regions_[i].keptAt != named[i]) throw Damage("region " + num(i) + "'s clone lies out of place");
  }
}

std::uint64_t Journal::byteSize() const { return bodyEnd_ + kTrailerSize; }

std::uint32_t Journal::writeTo(FileHandle& file, const FileHandle& image, const FileEdit& edit,
                               const ProgressCallback& progress) const {
  JournalWriter out(file);
  const std::uint64_t total = byteSize();
  std::uint32_t digest = 0;
  out.put(header());
  for (std::size_t i = 0; i < regions_.size(); ++i) {
    const JournalRegion& region = regions_[i];
    if (!region.cloned) copyKept(out, image, region.offset, region.kept, progress, total);
    UnitCrcs crcs(region.offset, digest);
    edit.regions[i].source.forEachChunk([&](std::uint64_t, const std::uint8_t* bytes, std::size_t length) {
      stopIfInterrupted();
      crcs.add(bytes, length);
      out.put(crcs.take());
      if (progress) progress(out.written(), total);
    });
    crcs.finish();
    out.put(crcs.take());
    digest = crcs.digest();
  }
  for (const CloneRun& run : clones_) {
    out.padTo(run.at);
    // The journal's checksum covers the shared bytes too: read once, and
    // written only where the system would not share them.
    if (out.clone(image, run.start, run.end - run.start)) {
      forEachFileChunk(image, run.start, run.end - run.start, Status::Damaged, [&](std::uint64_t, const std::uint8_t* bytes, std::size_t length) {
        stopIfInterrupted();
        out.passOver(bytes, length);
        if (progress) progress(out.written(), total);
      });
    } else {
      copyKept(out, image, run.start, run.end - run.start, progress, total);
    }
  }
  out.finish();
  return digest;
}

Journal Journal::load(const FileHandle& file) {
  const std::uint64_t length = file.length();
  HeaderReader reader(file, length);
  if (length < sizeof kMagic) throw Damage("not a repack journal of this version");
  const Bytes magic = reader.bytes(sizeof kMagic);
  Journal journal;
  journal.legacyChunks_ = magic.back() == kLegacyVersion;
  journal.legacyLayout_ = journal.legacyChunks_ || magic.back() == kNoCueSheetVersion;
  journal.legacyClones_ = journal.legacyLayout_ || magic.back() == kNoCloneVersion;
  if (!std::equal(kMagic, kMagic + sizeof kMagic - 1, magic.begin()) || (magic.back() != kMagic[7] && !journal.legacyClones_)) {
    throw Damage("not a repack journal of this version");
  }
  journal.originalLength_ = reader.u64();
  journal.newLength_ = reader.u64();
  journal.identity_.device = reader.u64();
  journal.identity_.inode = reader.u64();
  const std::uint32_t nameLength = reader.u32();
  if (nameLength > kMaxNameLength) throw Damage("its image name is " + num(nameLength) + " bytes long");
  const Bytes name = reader.bytes(nameLength);
  journal.imageName_.assign(name.begin(), name.end());
  const std::uint32_t count = reader.u32();
  // Each region read takes 24 or more of the journal's own bytes, so a count past
  // them ends the reading early instead of setting memory aside.
  if (count > kMaxRegions) throw Damage("it names " + num(count) + " regions");
  std::uint64_t previousEnd = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    JournalRegion region;
    region.offset = reader.u64();
    region.length = reader.u64();
    region.kept = reader.u64();
    const std::uint64_t cloneAt = journal.legacyClones_ ? 0 : reader.u64();
    region.cloned = cloneAt != 0;
    region.keptAt = cloneAt;
    // Lengths past the file's own size cannot be backed by its bytes: this
    // also keeps the sums below from overflowing.
    if (region.kept > region.length) throw Damage("region " + num(i) + " keeps too many bytes");
    if (region.length > (std::uint64_t{1} << 56) || region.offset > (std::uint64_t{1} << 56) || region.offset < previousEnd) {
      throw Damage("region " + num(i) + " lies out of order or past any image");
    }
    if (region.kept > length) throw Damage("region " + num(i) + " runs past the end of the journal");
    previousEnd = region.offset + region.length;
    journal.regions_.push_back(region);
  }
  if (!journal.legacyClones_) journal.cloneBlock_ = reader.u32();
  if (!journal.legacyLayout_) journal.cueSheet_ = readCueSheet(reader);
  journal.placeRead(reader.at());
  if (journal.byteSize() != length) throw Damage("it is " + num(length) + " bytes long where its header gives " + num(journal.byteSize()));
  std::uint32_t crc = 0;
  forEachFileChunk(file, 0, length - kTrailerSize, Status::JournalDamaged,
                   [&](std::uint64_t, const std::uint8_t* bytes, std::size_t piece) { crc = crc32c(bytes, piece, crc); });
  Bytes tail(kTrailerSize);
  if (!file.readAt(length - kTrailerSize, tail.data(), tail.size(), Status::JournalDamaged)) {
    throw Damage("the journal shrank while being read");
  }
  if (ByteView(tail, 0).le32(0) != crc) throw Damage("its checksum does not match");
  if (tail[4] != kStateWriting && tail[4] != kStateChecked) throw Damage("its state byte is " + num(tail[4]));
  journal.checked_ = tail[4] == kStateChecked;
  return journal;
}

void Journal::remove(const std::string& path) {
  removeFile(path, Status::WriteFailed, "cannot remove the journal");
  syncFolderOf(path, Status::WriteFailed);
}

namespace {

// An edit that grows or cuts the image sets its length, and so does its
// rollback: tried first on the journal, on the same file system, so that
// one that refuses (fusefat does) stops the edit before the image's first
// write.
void requireLengthChanges(FileHandle& journal, const std::string& imagePath, bool grows) {
  try {
    journal.resize(1, Status::WriteFailed);
    journal.resize(0, Status::WriteFailed);
  } catch (const Failure& failure) {
    throw Failure(Status::WriteFailed, imagePath, std::string(grows ? "must grow" : "must be cut shorter") +
                                                      ", and its file system does not let a file's length be set (" +
                                                      failure.reason() + ")");
  }
}

}  // namespace

SavedJournal Journal::save(const std::string& path, const FileHandle& image, const FileEdit& edit,
                           const ProgressCallback& progress) const {
  const std::string temporary = path + kTemporaryEnding;
  FileIdentity written;
  SavedJournal saved;
  try {
    // Made afresh and never through a link: whatever stands at the name
    // (a link planted by someone else) makes the put stop instead.
    {
      FileHandle file = openFile(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, Status::WriteFailed, 0600);
      if (newLength_ != originalLength_) requireLengthChanges(file, image.path(), newLength_ > originalLength_);
      saved.newBytesDigest = writeTo(file, image, edit, progress);
      file.sync(Status::WriteFailed);
      written = identityOf(file);
    }  // closed: Windows renames no open file
    stopIfInterrupted();
    replaceFile(temporary, path, Status::WriteFailed, "cannot put the journal in place");
  } catch (...) {
    discardFile(temporary);  // the image is untouched; leave nothing behind
    throw;
  }
  try {
    // Until the rename is durable a crash could lose the journal of an
    // image already written.
    syncFolderOf(path, Status::WriteFailed);
  } catch (...) {
    discardFile(path);
    throw;
  }
  saved.file = placedJournal(path, written);
  return saved;
}

// The journal now at `path`, which must be the file just written: someone
// who swapped the temporary name for a link or a file of their own before
// the rename would otherwise have put that in place.
FileHandle Journal::placedJournal(const std::string& path, const FileIdentity& written) {
  std::optional<FileHandle> placed;
  try {
    placed = openFile(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK, Status::WriteFailed);
  } catch (const Failure&) {
  }
  if (!placed || identityOf(*placed) != written) {
    placed.reset();
    discardFile(path);
    throw Failure(Status::WriteFailed, path, "was replaced by another file while being put in place");
  }
  return std::move(*placed);
}

void Journal::markChecked(FileHandle& journal) {
  const std::uint8_t state = kStateChecked;
  journal.writeAt(journal.length() - 1, &state, 1, Status::WriteFailed);
  journal.sync(Status::WriteFailed);
}

std::string Journal::mismatchWith(const FileHandle& image) const {
  if (fileNameOf(realPathOf(image.path())) != imageName_) return "it was written for an image named " + imageName_;
  // Not the device: a disc may come back under another number after a
  // crash (a USB disc, loop and LVM devices in attach order), and the
  // volume serial likewise. The inode (on Windows the file index), the
  // length below and the journaled bytes, which examine() reads, all
  // matching make it the same file. Where the file system numbers its
  // files afresh at each mount, the length and the bytes decide alone: a
  // copy that holds the same bytes then passes for the image.
  const FileIdentity identity = identityOf(image);
  if (identity.inode != identity_.inode && image.identityLasts()) {
    return "it was written for another file of that name (inode " + num(identity_.inode) + "; this one is inode " +
           num(identity.inode) + ")";
  }
  const std::uint64_t length = image.length();
  if (length != originalLength_ && length != newLength_) {
    return "the image is " + num(length) + " bytes long, which no interrupted put of it leaves";
  }
  const std::uint64_t limit = std::max(originalLength_, newLength_);
  for (const JournalRegion& region : regions_) {
    if (region.offset > limit || region.length > limit - region.offset ||
        region.kept != (region.offset >= originalLength_ ? 0 : std::min(region.length, originalLength_ - region.offset))) {
      return "it names bytes past the end of the image";
    }
  }
  return {};
}

namespace {

// Judges the units of one journaled region a batch at a time: each holds
// its original bytes (zeros, or nothing, past the original length) or its
// new ones.
class RegionExaminer {
 public:
  RegionExaminer(const FileHandle& image, const FileHandle& journal, std::uint64_t newLength, bool legacyChunks)
      : image_(image), journal_(journal), imageLength_(image.length()), newLength_(newLength), legacyChunks_(legacyChunks) {}

  // False at the first unit that holds neither; `foreign` then says where.
  bool examine(const JournalRegion& region, bool& allNew, std::string& foreign) {
    constexpr std::uint64_t kBatchUnits = kChunkSize / kUnit;
    const std::uint64_t firstUnit = region.offset / kUnit;
    for (std::uint64_t unit = 0; unit < region.units(); unit += kBatchUnits) {
      const std::uint64_t units = std::min(kBatchUnits, region.units() - unit);
      const std::uint64_t from = std::max(region.offset, (firstUnit + unit) * kUnit);
      const std::uint64_t to = std::min(region.offset + region.length, (firstUnit + unit + units) * kUnit);
      if (!examineBatch(region, from, to, unit, allNew, foreign)) return false;
    }
    return true;
  }

 private:
  // The image bytes [from, to) of the region, whose first unit is `unit`.
  bool examineBatch(const JournalRegion& region, std::uint64_t from, std::uint64_t to, std::uint64_t unit,
                    bool& allNew, std::string& foreign) {
    const std::uint64_t present = from >= imageLength_ ? 0 : std::min(to, imageLength_) - from;
    Bytes now(static_cast<std::size_t>(present));
    if (!image_.readAt(from, now.data(), now.size(), Status::JournalDamaged)) throw Damage("the image shrank while being read");
    const std::uint64_t done = from - region.offset;
    Bytes kept(static_cast<std::size_t>(done >= region.kept ? 0 : std::min(to - from, region.kept - done)));
    readJournal(region.keptAt + done, kept);
    const std::uint64_t units = (to - 1) / kUnit - from / kUnit + 1;
    Bytes crcs(static_cast<std::size_t>(units * 4));
    readJournal(region.crcsAt + unit * 4, crcs);
    for (std::uint64_t i = 0; i < units; ++i) {
      const std::uint64_t start = i == 0 ? 0 : (from / kUnit + i) * kUnit - from;
      const std::uint64_t end = std::min(to, (from / kUnit + i + 1) * kUnit) - from;
      // A unit of a cut tail is new once the image ends before it.
      const bool cut = from + start >= newLength_ && imageLength_ <= from + start;
      const bool isNew = cut || (end <= present && crc32c(now.data() + start, end - start) == ByteView(crcs, 0).le32(i * 4));
      allNew = allNew && isNew;
      if (isNew || holdsOriginal(now, kept, start, end) || legacyTorn(region, now, kept, from, start, end)) continue;
      foreign = "bytes " + num(from + start) + " to " + num(from + end - 1);
      return false;
    }
    return true;
  }

  // A put of the previous version ended its chunks a megabyte into the
  // region, inside a unit: one cut short there leaves the unit new before
  // that point and old after it, and a rollback cut short the other way
  // round. The old half is checked; the unit's checksum covers only its new
  // bytes whole, so the new half is taken on trust.
  bool legacyTorn(const JournalRegion& region, const Bytes& now, const Bytes& kept, std::uint64_t from,
                  std::uint64_t start, std::uint64_t end) const {
    if (!legacyChunks_) return false;
    const std::uint64_t inRegion = from + start - region.offset;
    const std::uint64_t cut = (inRegion / kChunkSize + 1) * kChunkSize + region.offset - from;
    if (cut >= end) return false;
    return holdsOriginal(now, kept, start, cut) || holdsOriginal(now, kept, cut, end);
  }

  // Bytes past the original length count for nothing: a rollback cuts
  // them off, so a unit across the old end that holds its old bytes up to
  // there is old whatever follows (a cut that did not happen yet).
  static bool holdsOriginal(const Bytes& now, const Bytes& kept, std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t i = from; i < to && i < now.size() && i < kept.size(); ++i) {
      if (now[i] != kept[i]) return false;
    }
    return true;
  }

  void readJournal(std::uint64_t at, Bytes& out) const {
    if (!journal_.readAt(at, out.data(), out.size(), Status::JournalDamaged)) throw Damage("the journal shrank while being read");
  }

  const FileHandle& image_;
  const FileHandle& journal_;
  std::uint64_t imageLength_;
  std::uint64_t newLength_;
  bool legacyChunks_;
};

}  // namespace

JournalVerdict Journal::examine(const FileHandle& image, const FileHandle& journal) const {
  JournalVerdict verdict;
  bool allNew = image.length() == newLength_;
  RegionExaminer examiner(image, journal, newLength_, legacyChunks_);
  for (const JournalRegion& region : regions_) {
    if (!examiner.examine(region, allNew, verdict.foreign)) return verdict;
  }
  verdict.fullyApplied = allNew;
  return verdict;
}

void Journal::restore(FileHandle& image, const FileHandle& journal, const ProgressCallback& progress) const {
  std::uint64_t total = 0;
  for (const JournalRegion& region : regions_) total += region.kept;
  std::uint64_t done = 0;
  for (const JournalRegion& region : regions_) {
    forEachFileChunk(
        journal, region.keptAt, region.kept, Status::WriteFailed,
        [&](std::uint64_t at, const std::uint8_t* bytes, std::size_t length) {
          image.writeAt(region.offset + at, bytes, length, Status::WriteFailed);
          done += length;
          if (progress) progress(done, total);
        },
        ChunkCuts{region.offset, kUnit});
  }
  // Some file systems refuse even a length the file has already.
  if (image.length() != originalLength_) image.resize(originalLength_, Status::WriteFailed);
  image.sync(Status::WriteFailed);
}

}  // namespace repack
