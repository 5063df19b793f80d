#include "patch/ppf.h"

#include <algorithm>
#include <cstring>

#include "base/chunk.h"
#include "base/status.h"
#include "patch/patchinput.h"

namespace repack::ppf {

namespace {

// Header fields by byte position.
constexpr std::size_t kMagicSize = 5;
constexpr std::size_t kMethodAt = 5;
constexpr std::size_t kDescriptionAt = 6;
constexpr std::size_t kDescriptionSize = 50;
constexpr std::size_t kVersion1RecordsAt = 56;
constexpr std::size_t kImageSizeAt = 56;  // PPF 2.0
constexpr std::size_t kImageTypeAt = 56;  // PPF 3.0, and the two flags after it
constexpr std::size_t kBlockCheckAt = 57;
constexpr std::size_t kUndoAt = 58;
constexpr std::size_t kBlockAt = 60;
constexpr std::size_t kHeaderSize = kBlockAt + kBlockSize;

const std::string kDizBegin = "@BEGIN_FILE_ID.DIZ";
const std::string kDizEnd = "@END_FILE_ID.DIZ";
// The text is meant to be a few lines; a tail this long holds any a
// writer would add.
constexpr std::size_t kDizTailSize = 64 * 1024;

// The patch's bytes read in order, a chunk at a time, each field checked
// against the end of the records.
class Cursor {
 public:
  Cursor(const FileHandle& file, std::uint64_t at, std::uint64_t end) : file_(file), at_(at), end_(end) {}
  bool atEnd() const { return at_ >= end_; }
  std::uint64_t at() const { return at_; }
  std::uint64_t number(std::size_t bytes, std::uint64_t recordAt) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value |= std::uint64_t{next(recordAt)} << (8 * i);
    return value;
  }
  void skip(std::uint64_t bytes, std::uint64_t recordAt) {
    if (bytes > end_ - at_) cutShort(recordAt);
    at_ += bytes;
  }

 private:
  std::uint8_t next(std::uint64_t recordAt) {
    if (at_ >= end_) cutShort(recordAt);
    if (at_ < bufferAt_ || at_ >= bufferAt_ + buffer_.size()) fill();
    return buffer_[static_cast<std::size_t>(at_++ - bufferAt_)];
  }
  void fill() {
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, end_ - at_)));
    if (!file_.readAt(at_, buffer_.data(), buffer_.size(), Status::HostFile)) {
      throw PatchDamage("the patch ended before byte " + std::to_string(at_ + buffer_.size()));
    }
    bufferAt_ = at_;
  }
  [[noreturn]] void cutShort(std::uint64_t recordAt) const {
    throw PatchDamage("the record at byte " + std::to_string(recordAt) + " runs past the end of the records at byte " +
                 std::to_string(end_) + " (the patch is cut short or damaged)");
  }

  const FileHandle& file_;
  std::uint64_t at_, end_;
  Bytes buffer_;
  std::uint64_t bufferAt_ = 0;
};

std::string trimmed(std::string text) {
  const std::size_t end = text.find_last_not_of(std::string(" \0", 2));
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

int versionOf(const ByteView& start) {
  const std::string magic = start.text(0, kMagicSize);
  const int version = magic == "PPF10" ? 1 : magic == "PPF20" ? 2 : magic == "PPF30" ? 3 : 0;
  if (version == 0) throw PatchDamage("not a PPF patch (no PPF10, PPF20 or PPF30 at byte 0)");
  const std::uint8_t method = start.u8(kMethodAt);
  if (method != version - 1) {
    throw PatchDamage("encoding method " + std::to_string(method) + " at byte 5 does not go with " + magic);
  }
  return version;
}

// A flag byte of the PPF 3.0 header: 0 or 1.
bool flagAt(const ByteView& start, std::size_t at, const char* what) {
  const std::uint8_t value = start.u8(at);
  if (value > 1) throw PatchDamage(std::string(what) + " at byte " + std::to_string(at) + " is " + std::to_string(value) + ", not 0 or 1");
  return value == 1;
}

// The header, and where the records start.
std::pair<Header, std::uint64_t> headerOf(const ByteView& start) {
  Header header;
  header.version = versionOf(start);
  header.description = trimmed(start.text(kDescriptionAt, kDescriptionSize));
  const auto block = [&] {
    const ByteView bytes = start.sub(kBlockAt, kBlockSize, "validation block");
    return Bytes(bytes.data, bytes.data + bytes.size);
  };
  if (header.version == 1) return {header, kVersion1RecordsAt};
  if (header.version == 2) {
    header.imageSize = start.le32(kImageSizeAt);
    header.block = block();
    return {header, kHeaderSize};
  }
  const std::uint8_t imageType = start.u8(kImageTypeAt);
  if (imageType > 1) throw PatchDamage("image type " + std::to_string(imageType) + " at byte 56 is neither BIN (0) nor GI (1)");
  header.blockAt = imageType == 0 ? kBinBlockAt : kGiBlockAt;
  header.undo = flagAt(start, kUndoAt, "undo flag");
  if (!flagAt(start, kBlockCheckAt, "block check flag")) return {header, kBlockAt};
  header.block = block();
  return {header, kHeaderSize};
}

std::size_t lastFind(const Bytes& haystack, const std::string& needle, std::size_t before) {
  const auto end = haystack.begin() + static_cast<std::ptrdiff_t>(before);
  const auto found = std::find_end(haystack.begin(), end, needle.begin(), needle.end());
  return found == end ? std::string::npos : static_cast<std::size_t>(found - haystack.begin());
}

// Where the records end: at the FILE_ID.DIZ text when the patch ends with
// one. Its recorded length is 4 bytes in PPF 2.0 and 2 in PPF 3.0, but
// writers differ, so the end mark is looked for after either, and the
// beginning found by its mark.
std::uint64_t recordsEnd(const FileHandle& file, std::uint64_t recordsAt) {
  const std::uint64_t length = file.length();
  if (length <= recordsAt) return recordsAt;
  Bytes tail(static_cast<std::size_t>(std::min<std::uint64_t>(kDizTailSize, length - recordsAt)));
  const std::uint64_t tailAt = length - tail.size();
  if (!file.readAt(tailAt, tail.data(), tail.size(), Status::HostFile)) throw PatchDamage("the patch ended while being read");
  for (const std::size_t lengthBytes : {4, 2, 0}) {
    if (tail.size() < kDizEnd.size() + lengthBytes) continue;
    const std::size_t endMark = tail.size() - lengthBytes - kDizEnd.size();
    if (!std::equal(kDizEnd.begin(), kDizEnd.end(), tail.begin() + static_cast<std::ptrdiff_t>(endMark))) continue;
    const std::size_t begin = lastFind(tail, kDizBegin, endMark);
    if (begin == std::string::npos) {
      throw PatchDamage("the FILE_ID.DIZ text that ends at byte " + std::to_string(tailAt + endMark) + " has no beginning");
    }
    return tailAt + begin;
  }
  return length;
}

constexpr std::uint64_t kLargestOffset = std::uint64_t{1} << 62;

}  // namespace

bool Patch::looksLike(const Bytes& start) {
  if (start.size() < kMagicSize) return false;
  const std::string magic(start.begin(), start.begin() + kMagicSize);
  return magic == "PPF10" || magic == "PPF20" || magic == "PPF30";
}

Patch::Patch(FileHandle file, Header header, std::vector<Record> records)
    : file_(std::move(file)), header_(std::move(header)), records_(std::move(records)) {
  byOffset_.resize(records_.size());
  for (std::size_t i = 0; i < records_.size(); ++i) {
    byOffset_[i] = i;
    end_ = std::max(end_, records_[i].offset + records_[i].length);
  }
  std::stable_sort(byOffset_.begin(), byOffset_.end(),
                   [&](std::size_t a, std::size_t b) { return records_[a].offset < records_[b].offset; });
}

Patch Patch::read(FileHandle file) {
  Bytes start(static_cast<std::size_t>(std::min<std::uint64_t>(kHeaderSize, file.length())));
  if (!file.readAt(0, start.data(), start.size(), Status::HostFile)) throw PatchDamage("the patch ended while being read");
  // The header's fields are read through ByteView, whose Damage is the
  // patch's here.
  std::pair<Header, std::uint64_t> parsed;
  try {
    parsed = headerOf(ByteView(start, 0));
  } catch (const Damage& damage) {
    throw PatchDamage(damage.what());
  }
  auto& [header, recordsAt] = parsed;
  const std::size_t offsetBytes = header.version == 3 ? 8 : 4;
  Cursor cursor(file, recordsAt, recordsEnd(file, recordsAt));
  std::vector<Record> records;
  while (!cursor.atEnd()) {
    const std::uint64_t recordAt = cursor.at();
    Record record;
    record.offset = cursor.number(offsetBytes, recordAt);
    if (record.offset > kLargestOffset) {
      throw PatchDamage("the record at byte " + std::to_string(recordAt) + " writes at image byte " + std::to_string(record.offset) +
                   ", past any image");
    }
    record.length = static_cast<std::uint32_t>(cursor.number(1, recordAt));
    record.dataAt = cursor.at();
    if (record.length == 0 && header.version == 1) {
      record.run = true;
      cursor.skip(1, recordAt);
      record.length = static_cast<std::uint32_t>(cursor.number(1, recordAt));
    } else {
      cursor.skip(std::uint64_t{record.length} * (header.undo ? 2 : 1), recordAt);
    }
    if (record.length > 0) records.push_back(record);
  }
  return Patch(std::move(file), std::move(header), std::move(records));
}

std::optional<std::string> Patch::sourceMismatch(std::uint64_t imageLength, const ImageReader& image) const {
  if (header_.imageSize && *header_.imageSize != imageLength) {
    return "the patch was made for an image of " + std::to_string(*header_.imageSize) + " bytes";
  }
  if (!header_.block) return std::nullopt;
  Bytes found(kBlockSize);
  if (!image(header_.blockAt, found.data(), found.size()) || found != *header_.block) {
    return "the 1024 bytes at byte " + std::to_string(header_.blockAt) + " are not those the patch was made of";
  }
  return std::nullopt;
}

bool Patch::writesWithin(std::uint64_t from, std::uint64_t to) const {
  return std::any_of(records_.begin(), records_.end(),
                     [&](const Record& record) { return record.offset < to && from < record.offset + record.length; });
}

Bytes Patch::bytesOf(const Record& record, bool undoData) const {
  Bytes bytes(record.run ? 1 : record.length);
  const std::uint64_t at = record.dataAt + (undoData ? record.length : 0);
  if (!file_.readAt(at, bytes.data(), bytes.size(), Status::HostFile)) {
    throw PatchDamage("the patch ended before byte " + std::to_string(at + bytes.size()));
  }
  if (record.run) bytes.assign(record.length, bytes[0]);
  return bytes;
}

Stretch Patch::stretchOf(std::size_t first, std::size_t end, bool undo) const {
  Stretch stretch;
  stretch.offset = records_[byOffset_[first]].offset;
  std::uint64_t reach = stretch.offset;
  for (std::size_t i = first; i < end; ++i) {
    const Record& record = records_[byOffset_[i]];
    reach = std::max(reach, record.offset + record.length);
  }
  const auto size = static_cast<std::size_t>(reach - stretch.offset);
  Bytes latest(size), earliest(header_.undo ? size : 0);
  std::vector<bool> seen(header_.undo ? size : 0);
  // In the patch's order: byOffset_ is by offset, so the records of the
  // stretch are sorted back.
  std::vector<std::size_t> order(byOffset_.begin() + static_cast<std::ptrdiff_t>(first),
                                 byOffset_.begin() + static_cast<std::ptrdiff_t>(end));
  std::sort(order.begin(), order.end());
  for (const std::size_t index : order) {
    const Record& record = records_[index];
    const auto at = static_cast<std::size_t>(record.offset - stretch.offset);
    const Bytes data = bytesOf(record, false);
    std::copy(data.begin(), data.end(), latest.begin() + static_cast<std::ptrdiff_t>(at));
    if (!header_.undo) continue;
    const Bytes replaced = bytesOf(record, true);
    for (std::size_t i = 0; i < replaced.size(); ++i) {
      if (seen[at + i]) continue;
      seen[at + i] = true;
      earliest[at + i] = replaced[i];
    }
  }
  stretch.after = undo ? std::move(earliest) : std::move(latest);
  stretch.before = undo ? std::move(latest) : std::move(earliest);
  return stretch;
}

void Patch::forEachStretch(bool undo, const std::function<void(const Stretch&)>& visit) const {
  for (std::size_t first = 0; first < byOffset_.size();) {
    std::uint64_t reach = records_[byOffset_[first]].offset + records_[byOffset_[first]].length;
    std::size_t end = first + 1;
    while (end < byOffset_.size() && records_[byOffset_[end]].offset < reach) {
      reach = std::max(reach, records_[byOffset_[end]].offset + records_[byOffset_[end]].length);
      ++end;
    }
    visit(stretchOf(first, end, undo));
    first = end;
  }
}

}  // namespace repack::ppf
