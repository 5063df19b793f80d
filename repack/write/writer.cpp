#include "write/writer.h"

#include <algorithm>
#include <numeric>

#include "base/status.h"
#include "platform/interrupt.h"
#include "write/fileread.h"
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

}  // namespace

std::uint32_t writeEdit(FileHandle& file, const FileEdit& edit, const ProgressCallback& progress) {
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
      // The bytes as they are now.
      forEachFileChunk(file, region.offset, region.source.length(), Status::WriteFailed,
                       [&](std::uint64_t, const std::uint8_t* bytes, std::size_t length) { add(bytes, length); });
    } else if (region.offset >= edit.newLength) {
      region.source.forEachChunk([&](std::uint64_t, const std::uint8_t* bytes, std::size_t length) { add(bytes, length); });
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
  if (edit.newLength < file.length()) {
    stopIfInterrupted();
    file.resize(edit.newLength, Status::WriteFailed);  // the cut tail, kept by the journal
  }
  stopIfInterrupted();  // noted during the last write: before the check's long read
  return digest;
}


}  // namespace repack
