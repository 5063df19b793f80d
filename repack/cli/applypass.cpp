#include "cli/applypass.h"

#include <algorithm>
#include <cstring>

#include "base/chunk.h"
#include "sector/cdsector.h"
#include "sector/sectormend.h"

namespace repack {

namespace {

// Unchanged bytes shorter than this between two changed runs are kept with
// them, so that scattered changes make fewer regions for the journal. The
// gap widens as the runs grow many, which keeps their count (and the
// journal's regions) bounded whatever the patch.
std::uint64_t mergedGap(std::size_t runs) {
  constexpr std::size_t kRunsPerStep = 1 << 17;
  return std::uint64_t{64} << std::min<std::size_t>(3 * (runs / kRunsPerStep), 40);
}

constexpr std::size_t kRawSector = cd::kRawSectorSize;

constexpr std::uint64_t kPrefetchAhead = 64ull << 20;

// Equal stretches are skipped a block at a time, as most of a patch's
// target is the image's own bytes.
constexpr std::size_t kCompareBlock = 4096;

std::uint64_t differingBytes(const std::uint8_t* image, const std::uint8_t* after, std::size_t length) {
  std::uint64_t count = 0;
  for (std::size_t at = 0; at < length; at += kCompareBlock) {
    const std::size_t block = std::min(kCompareBlock, length - at);
    if (std::memcmp(image + at, after + at, block) == 0) continue;
    for (std::size_t i = at; i < at + block; ++i) count += image[i] != after[i];
  }
  return count;
}

}  // namespace

bool FileView::read(std::uint64_t offset, std::uint8_t* out, std::size_t length) const {
  if (offset > length_ || length > length_ - offset) return false;
  return file_.readAt(offset, out, length);
}

UserDataView::UserDataView(const Image& image) : image_(image) {
  std::uint64_t sectors = image.sectorCount();
  for (const LaterTrack& track : image.files().laterTracks) {
    if (track.inImageFile) sectors = std::min(sectors, track.firstSector);
  }
  length_ = sectors * kSectorSize;
}

bool UserDataView::read(std::uint64_t offset, std::uint8_t* out, std::size_t length) const {
  if (offset > this->length() || length > this->length() - offset) return false;
  const Bytes bytes = image_.readBytes(offset, length);
  std::copy(bytes.begin(), bytes.end(), out);
  return true;
}

void UserDataView::prefetch(std::uint64_t offset, std::uint64_t length) const {
  const std::uint64_t first = offset / kSectorSize, end = (offset + length + kSectorSize - 1) / kSectorSize;
  image_.file().prefetch(first * kRawSector, (end - first) * kRawSector);
}

TargetComparer::TargetComparer(const ImageView& view, PassResult& result, Mending mending)
    : view_(view), result_(result), mending_(mending) {}

void TargetComparer::compare(std::uint64_t offset, const std::uint8_t* after, const std::uint8_t* before,
                             std::size_t length) {
  while (length > 0) {
    const std::size_t piece = std::min(length, kChunkSize);
    comparePiece(offset, after, before, piece);
    offset += piece;
    after += piece;
    if (before) before += piece;
    length -= piece;
  }
}

const std::uint8_t* TargetComparer::imageBytes(std::uint64_t offset, std::size_t length) {
  if (offset < cacheAt_ || offset + length > cacheAt_ + cache_.size()) {
    // The disc reads on ahead while the patch is decoded and compared.
    if (offset + kPrefetchAhead / 2 > prefetchedTo_) {
      const std::uint64_t from = std::max(offset, prefetchedTo_);
      prefetchedTo_ = offset + kPrefetchAhead;
      view_.prefetch(from, prefetchedTo_ - from);
    }
    cache_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::max(length, kChunkSize), view_.length() - offset)));
    if (!view_.read(offset, cache_.data(), cache_.size())) {
      throw Failure(Status::Damaged, view_.name(), "ended before byte " + std::to_string(offset + cache_.size()));
    }
    cacheAt_ = offset;
  }
  return cache_.data() + (offset - cacheAt_);
}

void TargetComparer::comparePiece(std::uint64_t offset, const std::uint8_t* after, const std::uint8_t* before,
                                  std::size_t length) {
  const std::uint64_t viewLength = view_.length();
  const auto inside = static_cast<std::size_t>(offset >= viewLength ? 0 : std::min<std::uint64_t>(length, viewLength - offset));
  const std::uint8_t* image = inside > 0 ? imageBytes(offset, inside) : nullptr;
  if (before && !unexpectedAt_) {
    const auto differs = std::mismatch(before, before + inside, image).first;
    if (differs != before + inside) unexpectedAt_ = offset + static_cast<std::uint64_t>(differs - before);
    else if (inside < length) unexpectedAt_ = offset + inside;
  }
  result_.changedBytes += differingBytes(image, after, inside) + (length - inside);
  if (!mending_.on) {
    keepDifferences(offset, image, after, inside);
  } else {
    overlaySector(offset, after, inside);
  }
  if (inside == length) return;
  finishSector();
  keep(offset + inside, after + inside, length - inside);
}

// The raw sectors a piece lies in: one whose bytes the piece changes is
// held, before and after, until the stretches have passed it.
void TargetComparer::overlaySector(std::uint64_t offset, const std::uint8_t* after, std::size_t length) {
  const std::uint64_t whole = view_.length() / kRawSector;
  for (std::size_t done = 0; done < length;) {
    const std::uint64_t at = offset + done;
    const std::uint64_t sector = at / kRawSector;
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, (sector + 1) * kRawSector - at));
    if (sector_ && *sector_ != sector) finishSector();
    const std::uint8_t* image = imageBytes(at, piece);
    const bool changes = std::memcmp(image, after + done, piece) != 0;
    if (sector >= whole) {
      keepDifferences(at, image, after + done, piece);  // a cut-off sector at the end has no EDC to mend
    } else if (changes || sector_) {
      if (!sector_) {
        sector_ = sector;
        sectorBefore_.resize(kRawSector);
        if (!view_.read(sector * kRawSector, sectorBefore_.data(), kRawSector)) {
          throw Failure(Status::Damaged, view_.name(), "ended inside sector " + std::to_string(sector));
        }
        sectorAfter_ = sectorBefore_;
      }
      std::copy_n(after + done, piece, sectorAfter_.begin() + static_cast<std::ptrdiff_t>(at - sector * kRawSector));
    }
    done += piece;
  }
}

void TargetComparer::finishSector() {
  if (!sector_) return;
  Bytes mended = sectorAfter_;
  if (cd::mendSector(sectorBefore_.data(), mended.data())) {
    ++result_.mendedSectors;
    if (!mending_.keep) sectorAfter_ = std::move(mended);
  }
  keepDifferences(*sector_ * kRawSector, sectorBefore_.data(), sectorAfter_.data(), kRawSector);
  sector_.reset();
}

void TargetComparer::keepDifferences(std::uint64_t offset, const std::uint8_t* image, const std::uint8_t* after,
                                     std::size_t length) {
  // The differing stretch being gathered, [from, to) here; the equal bytes
  // of a short gap inside it are taken from `after`, where they are.
  std::size_t from = 0, to = 0;
  bool gathering = false;
  const auto flush = [&] {
    if (gathering) keep(offset + from, after + from, to - from);
    gathering = false;
  };
  for (std::size_t i = 0; i < length;) {
    const std::size_t block = std::min(kCompareBlock, length - i);
    if (std::memcmp(image + i, after + i, block) == 0) {
      i += block;
      continue;
    }
    for (const std::size_t blockEnd = i + block; i < blockEnd;) {
      if (image[i] == after[i]) {
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      while (end < length && image[end] != after[end]) ++end;
      if (gathering && i - to <= mergedGap(result_.runs.runs().size())) {
        to = end;
      } else {
        flush();
        from = i;
        to = end;
        gathering = true;
      }
      i = end;
    }
  }
  flush();
}

void TargetComparer::keep(std::uint64_t offset, const std::uint8_t* after, std::size_t length) {
  KeptRuns& runs = result_.runs;
  const std::uint64_t end = runs.end();
  if (!runs.runs().empty() && offset > end && offset - end <= mergedGap(runs.runs().size()) && offset <= view_.length()) {
    Bytes gap(static_cast<std::size_t>(offset - end));
    if (!view_.read(end, gap.data(), gap.size())) throw Failure(Status::Damaged, view_.name(), "ended while being read");
    runs.add(end, gap.data(), gap.size());
  }
  runs.add(offset, after, length);
}

void TargetComparer::finish(std::uint64_t newLength) {
  finishSector();
  result_.newLength = newLength;
  result_.runs.seal();
}

}  // namespace repack
