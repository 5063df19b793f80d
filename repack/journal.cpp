#include "journal.h"

#include <algorithm>

#include "status.h"

namespace repack {

namespace {

const char kMagic[8] = {'R', 'E', 'P', 'A', 'C', 'K', 'J', 2};

// Reads the journal's fields in order, failing on any that runs past its end.
class JournalReader {
 public:
  explicit JournalReader(const Bytes& bytes) : view_(bytes, 0) {}
  std::uint32_t u32() { return view_.le32(take(4)); }
  std::uint64_t u64() { return view_.le64(take(8)); }
  Bytes bytes(std::uint64_t length) {
    if (length > view_.size - at_) throw Damage("a region runs past the end of the journal");
    const std::size_t from = take(static_cast<std::size_t>(length));
    return Bytes(view_.data + from, view_.data + from + length);
  }
  std::size_t at() const { return at_; }

 private:
  std::size_t take(std::size_t length) {
    if (length > view_.size - at_) throw Damage("the journal ends early at byte " + std::to_string(at_));
    const std::size_t from = at_;
    at_ += length;
    return from;
  }
  ByteView view_;
  std::size_t at_ = 0;
};

}  // namespace

std::string Journal::pathFor(const std::string& imagePath) { return imagePath + ".repack-journal"; }

Journal Journal::record(const FileHandle& image, const FileEdit& edit) {
  Journal journal;
  journal.imageName_ = fileNameOf(image.path());
  journal.originalLength_ = image.length();
  journal.newLength_ = edit.newLength;
  for (const FileRegion& region : edit.regions) {
    JournalRegion kept;
    kept.offset = region.offset;
    kept.length = region.bytes.size();
    const std::uint64_t inside =
        region.offset >= journal.originalLength_
            ? 0
            : std::min<std::uint64_t>(kept.length, journal.originalLength_ - region.offset);
    kept.original.resize(static_cast<std::size_t>(inside));
    if (!image.readAt(region.offset, kept.original.data(), kept.original.size())) {
      throw Failure(Status::Damaged, image.path(), "ends before byte " + std::to_string(region.offset + inside));
    }
    kept.newCrc = crc32c(region.bytes.data(), region.bytes.size());
    journal.regions_.push_back(std::move(kept));
  }
  return journal;
}

namespace {

// Writes the journal's fields in order and keeps their checksum, so that
// the original bytes go to the file without another copy in memory.
class JournalWriter {
 public:
  explicit JournalWriter(FileHandle& file) : file_(file) {}
  void put(const std::uint8_t* data, std::size_t length) {
    file_.writeAt(at_, data, length, Status::WriteFailed);
    crc_ = crc32c(data, length, crc_);
    at_ += length;
  }
  void put(const Bytes& bytes) { put(bytes.data(), bytes.size()); }
  void u32(std::uint32_t value) {
    Bytes field;
    appendLe32(field, value);
    put(field);
  }
  void u64(std::uint64_t value) {
    Bytes field;
    appendLe64(field, value);
    put(field);
  }
  void finish() {
    Bytes field;
    appendLe32(field, crc_);
    file_.writeAt(at_, field.data(), field.size(), Status::WriteFailed);
  }

 private:
  FileHandle& file_;
  std::uint64_t at_ = 0;
  std::uint32_t crc_ = 0;
};

}  // namespace

std::uint64_t Journal::byteSize() const {
  std::uint64_t size = sizeof kMagic + 8 + 8 + 4 + imageName_.size() + 4 + 4;
  for (const JournalRegion& region : regions_) size += 8 + 8 + 8 + region.original.size() + 4;
  return size;
}

void Journal::writeTo(FileHandle& file) const {
  JournalWriter out(file);
  out.put(reinterpret_cast<const std::uint8_t*>(kMagic), sizeof kMagic);
  out.u64(originalLength_);
  out.u64(newLength_);
  out.u32(static_cast<std::uint32_t>(imageName_.size()));
  out.put(reinterpret_cast<const std::uint8_t*>(imageName_.data()), imageName_.size());
  out.u32(static_cast<std::uint32_t>(regions_.size()));
  for (const JournalRegion& region : regions_) {
    out.u64(region.offset);
    out.u64(region.length);
    out.u64(region.original.size());
    out.put(region.original);
    out.u32(region.newCrc);
  }
  out.finish();
}

Journal Journal::parse(const Bytes& bytes) {
  if (bytes.size() < sizeof kMagic + 4 || !std::equal(kMagic, kMagic + sizeof kMagic, bytes.begin())) {
    throw Damage("not a repack journal of this version");
  }
  const std::size_t body = bytes.size() - 4;
  if (crc32c(bytes.data(), body) != ByteView(bytes, 0).le32(body)) throw Damage("its checksum does not match");
  JournalReader reader(bytes);
  reader.bytes(sizeof kMagic);
  Journal journal;
  journal.originalLength_ = reader.u64();
  journal.newLength_ = reader.u64();
  const Bytes name = reader.bytes(reader.u32());
  journal.imageName_.assign(name.begin(), name.end());
  const std::uint32_t count = reader.u32();
  for (std::uint32_t i = 0; i < count; ++i) {
    JournalRegion region;
    region.offset = reader.u64();
    region.length = reader.u64();
    region.original = reader.bytes(reader.u64());
    region.newCrc = reader.u32();
    if (region.original.size() > region.length) throw Damage("region " + std::to_string(i) + " keeps too many bytes");
    journal.regions_.push_back(std::move(region));
  }
  if (reader.at() != body) throw Damage("it has bytes after its last region");
  return journal;
}

void Journal::save(const std::string& path) const {
  const std::string temporary = path + ".tmp";
  try {
    FileHandle file = openFile(temporary, O_WRONLY | O_CREAT | O_TRUNC, Status::WriteFailed, 0644);
    writeTo(file);
    file.sync(Status::WriteFailed);
  } catch (const Failure&) {
    discardFile(temporary);  // the image is untouched; leave nothing behind
    throw;
  }
  try {
    replaceFile(temporary, path, Status::WriteFailed, "cannot put the journal in place");
  } catch (const Failure&) {
    discardFile(temporary);
    throw;
  }
  syncFolderOf(path, Status::WriteFailed);
}

std::string Journal::mismatchWith(const FileHandle& image) const {
  if (fileNameOf(image.path()) != imageName_) return "it was written for an image named " + imageName_;
  const std::uint64_t length = image.length();
  if (length < std::min(originalLength_, newLength_) || length > std::max(originalLength_, newLength_)) {
    return "the image is " + std::to_string(length) + " bytes long, which no interrupted put of it leaves";
  }
  const std::uint64_t limit = std::max(originalLength_, newLength_);
  for (const JournalRegion& region : regions_) {
    if (region.offset > limit || region.length > limit - region.offset) {
      return "it names bytes past the end of the image";
    }
  }
  return {};
}

bool Journal::fullyApplied(const FileHandle& image) const {
  if (image.length() != newLength_) return false;
  for (const JournalRegion& region : regions_) {
    Bytes now(static_cast<std::size_t>(region.length));
    if (!image.readAt(region.offset, now.data(), now.size()) || crc32c(now.data(), now.size()) != region.newCrc) {
      return false;
    }
  }
  return true;
}

void Journal::restore(FileHandle& image) const {
  for (const JournalRegion& region : regions_) {
    image.writeAt(region.offset, region.original.data(), region.original.size(), Status::WriteFailed);
  }
  image.resize(originalLength_, Status::WriteFailed);
  image.sync(Status::WriteFailed);
}

}  // namespace repack
