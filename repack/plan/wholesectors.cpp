#include "plan/wholesectors.h"

#include <algorithm>
#include <memory>

#include "base/bytes.h"
#include "sector/cdsector.h"

namespace repack {

namespace {

constexpr std::size_t kSubmodeInXa = cd::kSubmodeAt - cd::kSubheaderAt;
constexpr std::size_t kSubheaderCopy = 4;

class MarkedOrigin : public Source::Origin {
 public:
  explicit MarkedOrigin(WholeSectorFile file) : file_(std::move(file)) {}

  void read(std::uint64_t at, std::uint8_t* out, std::size_t length) const override {
    file_.given.read(at, out, length);
    const std::uint64_t lastStart = (file_.count - 1) * cd::kXaSectorSize;
    for (std::size_t copy : {kSubmodeInXa, kSubmodeInXa + kSubheaderCopy}) {
      const std::uint64_t byte = lastStart + copy;
      if (byte >= at && byte < at + length) out[byte - at] |= file_.endMarks;
    }
  }

 private:
  WholeSectorFile file_;
};

// Empty Form 2 sectors over those from `first` on, each keeping the file
// and channel numbers of the sector it replaces.
class PaddingOrigin : public Source::Origin {
 public:
  PaddingOrigin(const Image& image, std::uint64_t first) : image_(image), first_(first) {}

  void read(std::uint64_t at, std::uint8_t* out, std::size_t length) const override {
    const std::uint64_t firstIndex = at / cd::kXaSectorSize;
    const std::uint64_t endIndex = (at + length - 1) / cd::kXaSectorSize + 1;
    ChunkBuffer sectors(static_cast<std::size_t>((endIndex - firstIndex) * cd::kXaSectorSize));
    image_.forEachXaChunk(first_ + firstIndex, endIndex - firstIndex,
                          [&](std::uint64_t index, const std::uint8_t* old, std::size_t count) {
                            for (std::size_t i = 0; i < count; ++i) {
                              padding(old + i * cd::kXaSectorSize, sectors.data() + (index + i) * cd::kXaSectorSize);
                            }
                          });
    std::copy_n(sectors.data() + (at - firstIndex * cd::kXaSectorSize), length, out);
  }

 private:
  static void padding(const std::uint8_t* old, std::uint8_t* out) {
    std::fill_n(out, cd::kXaSectorSize, 0);
    for (std::size_t copy : {std::size_t{0}, kSubheaderCopy}) {
      out[copy] = old[0];      // file number
      out[copy + 1] = old[1];  // channel
      out[copy + 2] = cd::kSubmodeForm2;
    }
    constexpr std::size_t edcAt = cd::kForm2EdcAt - cd::kSubheaderAt;
    putLe32(out + edcAt, cd::edc(out, edcAt));
  }

  const Image& image_;
  std::uint64_t first_;
};

// Empty Form 2 sectors of no file or channel, with their EDC, as a
// track's postgap holds them: all alike.
class PostgapOrigin : public Source::Origin {
 public:
  PostgapOrigin() : sector_(cd::kXaSectorSize, 0) {
    sector_[2] = sector_[kSubheaderCopy + 2] = cd::kSubmodeForm2;
    constexpr std::size_t edcAt = cd::kForm2EdcAt - cd::kSubheaderAt;
    putLe32(sector_.data() + edcAt, cd::edc(sector_.data(), edcAt));
  }

  void read(std::uint64_t at, std::uint8_t* out, std::size_t length) const override {
    for (std::size_t done = 0; done < length;) {
      const std::size_t from = static_cast<std::size_t>((at + done) % cd::kXaSectorSize);
      const std::size_t piece = std::min(length - done, cd::kXaSectorSize - from);
      std::copy_n(sector_.data() + from, piece, out + done);
      done += piece;
    }
  }

 private:
  Bytes sector_;
};

// One source after the other.
class JoinedOrigin : public Source::Origin {
 public:
  JoinedOrigin(Source head, Source tail) : head_(std::move(head)), tail_(std::move(tail)) {}

  void read(std::uint64_t at, std::uint8_t* out, std::size_t length) const override {
    const std::uint64_t split = head_.length();
    if (at < split) {
      const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(length, split - at));
      head_.read(at, out, part);
      at += part;
      out += part;
      length -= part;
    }
    if (length > 0) tail_.read(at - split, out, length);
  }

 private:
  Source head_;
  Source tail_;
};

}  // namespace

std::uint8_t endMarksOf(const std::uint8_t* xaSector) { return xaSector[kSubmodeInXa] & cd::kSubmodeFileEnd; }

Source markedSectors(const WholeSectorFile& file) {
  if (file.endMarks == 0 || file.count == 0) return file.given;
  return Source::computed(std::make_shared<MarkedOrigin>(file), file.given.length());
}

Source emptyForm2Sectors(std::uint64_t count) {
  return Source::computed(std::make_shared<PostgapOrigin>(), count * cd::kXaSectorSize);
}

Source sectorsOverAllocation(const Image& image, const WholeSectorFile& file, std::uint64_t paddingFirst,
                             std::uint64_t paddingCount) {
  const Source marked = markedSectors(file);
  if (paddingCount == 0) return marked;
  const Source padding =
      Source::computed(std::make_shared<PaddingOrigin>(image, paddingFirst), paddingCount * cd::kXaSectorSize);
  return Source::computed(std::make_shared<JoinedOrigin>(marked, padding), marked.length() + padding.length());
}

}  // namespace repack
