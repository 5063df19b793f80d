#include "base/edit.h"

#include <algorithm>
#include <stdexcept>

namespace repack {

namespace {

class MemoryOrigin : public Source::Origin {
 public:
  explicit MemoryOrigin(Bytes bytes) : bytes_(std::move(bytes)) {}
  void read(std::uint64_t at, std::uint8_t* out, std::size_t length) const override {
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at), length, out);
  }

 private:
  Bytes bytes_;
};

// A source's bytes with a few others laid over part of them.
class OverlaidOrigin : public Source::Origin {
 public:
  OverlaidOrigin(Source data, std::uint64_t at, Bytes bytes) : data_(std::move(data)), at_(at), bytes_(std::move(bytes)) {}
  void read(std::uint64_t at, std::uint8_t* out, std::size_t length) const override {
    data_.read(at, out, length);
    const std::uint64_t from = std::max(at, at_), to = std::min(at + length, at_ + bytes_.size());
    for (std::uint64_t byte = from; byte < to; ++byte) out[byte - at] = bytes_[byte - at_];
  }

 private:
  Source data_;
  std::uint64_t at_;
  Bytes bytes_;
};

}  // namespace

Source Source::bytes(Bytes data) {
  Source source;
  source.length_ = source.dataLength_ = data.size();
  source.origin_ = std::make_shared<MemoryOrigin>(std::move(data));
  return source;
}

Source Source::zeros(std::uint64_t length) {
  Source source;
  source.length_ = length;
  return source;
}

Source Source::computed(std::shared_ptr<const Origin> origin, std::uint64_t length) {
  Source source;
  source.origin_ = std::move(origin);
  source.length_ = source.dataLength_ = length;
  return source;
}

Source Source::paddedTo(std::uint64_t length) const {
  Source source = *this;
  source.length_ = std::max(length_, length);
  return source;
}

Source Source::withBytesAt(std::uint64_t at, Bytes bytes) const {
  if (at > length_ || bytes.size() > length_ - at) throw std::logic_error("bytes laid past the end of a source");
  return computed(std::make_shared<OverlaidOrigin>(*this, at, std::move(bytes)), length_);
}

Source Source::slice(std::uint64_t at, std::uint64_t length) const {
  if (at > length_ || length > length_ - at) throw std::logic_error("slice past the end of a source");
  Source source = *this;
  source.from_ = from_ + at;
  source.dataLength_ = dataLength_ > at ? std::min(dataLength_ - at, length) : 0;
  source.length_ = length;
  return source;
}

void Source::read(std::uint64_t at, std::uint8_t* out, std::size_t length) const {
  if (at > length_ || length > length_ - at) throw std::logic_error("read past the end of a source");
  const std::size_t fromOrigin = at >= dataLength_ ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(length, dataLength_ - at));
  if (fromOrigin > 0) origin_->read(from_ + at, out, fromOrigin);
  std::fill(out + fromOrigin, out + length, 0);
}

bool Source::sameAs(std::uint64_t at, const std::uint8_t* bytes, std::size_t length) const {
  // One read for the whole piece: a host file is opened afresh for each.
  ChunkBuffer expected(length);
  read(at, expected.data(), length);
  return std::equal(expected.data(), expected.data() + length, bytes);
}

void Source::forEachChunk(
    const std::function<void(std::uint64_t at, const std::uint8_t* bytes, std::size_t length)>& visit,
    std::uint64_t offset, std::uint64_t boundary) const {
  ChunkBuffer chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, length_)));
  for (std::uint64_t at = 0; at < length_;) {
    const auto length = static_cast<std::size_t>(std::min(chunkEnd(offset, at, boundary), length_) - at);
    read(at, chunk.data(), length);
    visit(at, chunk.data(), length);
    at += length;
  }
}

void Edit::add(std::uint64_t offset, Source source, std::string what) {
  auto next = std::lower_bound(changes_.begin(), changes_.end(), offset,
                               [](const Change& change, std::uint64_t at) { return change.offset < at; });
  const std::uint64_t end = offset + source.length();
  const bool overlapsNext = next != changes_.end() && next->offset < end;
  const bool overlapsPrevious = next != changes_.begin() && std::prev(next)->end() > offset;
  if (overlapsNext || overlapsPrevious) {
    throw std::logic_error("planned changes overlap at byte " + std::to_string(offset));
  }
  changes_.insert(next, Change{offset, std::move(source), std::move(what)});
}

void Edit::addSectors(std::uint64_t first, std::uint64_t count, Source sectors, std::string what) {
  auto next = std::lower_bound(sectorChanges_.begin(), sectorChanges_.end(), first,
                               [](const SectorChange& change, std::uint64_t at) { return change.first < at; });
  const bool overlapsNext = next != sectorChanges_.end() && next->first < first + count;
  const bool overlapsPrevious = next != sectorChanges_.begin() && std::prev(next)->end() > first;
  if (overlapsNext || overlapsPrevious) throw std::logic_error("planned sector changes overlap at sector " + std::to_string(first));
  sectorChanges_.insert(next, SectorChange{first, count, std::move(sectors), std::move(what)});
}

void Edit::overlay(std::uint64_t offset, Bytes bytes, std::string what) {
  const std::uint64_t end = offset + bytes.size();
  auto covering = std::find_if(changes_.begin(), changes_.end(),
                               [&](const Change& change) { return change.offset <= offset && end <= change.end(); });
  if (covering == changes_.end()) throw std::logic_error("no planned change covers byte " + std::to_string(offset));
  const Change whole = *covering;
  changes_.erase(covering);
  const std::uint64_t before = offset - whole.offset;
  if (before > 0) add(whole.offset, whole.source.slice(0, before), whole.what);
  add(offset, std::move(bytes), std::move(what));
  if (end < whole.end()) add(end, whole.source.slice(end - whole.offset, whole.end() - end), whole.what);
}

void Edit::merge(const Edit& other) {
  for (const Change& change : other.changes_) {
    // The earlier plan's form of the same field may cover other bytes of it
    // (a descriptor changed from its first to its last differing byte).
    changes_.erase(std::remove_if(changes_.begin(), changes_.end(),
                                  [&](const Change& known) {
                                    return known.offset < change.end() && change.offset < known.end() &&
                                           known.what == change.what;
                                  }),
                   changes_.end());
    add(change.offset, change.source, change.what);
  }
  sectorCount_ = std::max(sectorCount_, other.sectorCount_);
  if (other.laterTracksFrom_) laterTracksFrom_ = other.laterTracksFrom_;
  for (const auto& [sector, isEnd] : other.fileEnds_) fileEnds_[sector] = isEnd;
  for (const SectorChange& change : other.sectorChanges_) addSectors(change.first, change.count, change.sectors, change.what);
}

std::uint64_t FileEdit::bytesWritten() const {
  std::uint64_t total = 0;
  for (const FileRegion& region : regions) {
    if (region.offset < newLength) total += region.source.length();
  }
  return total;
}

}  // namespace repack
