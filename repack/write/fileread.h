// The one chunked read of a file's bytes that the journal (saving and
// loading), the writer's read-back and the patch writer share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/chunk.h"
#include "base/status.h"
#include "platform/io.h"

namespace repack {

// Where a chunked read ends its chunks: bytes laid at file byte `laidAt`
// end each chunk but the last on a multiple of `boundary` there (see
// chunkEnd), so that a write of them cut short never ends inside a unit.
struct ChunkCuts {
  std::uint64_t laidAt = 0;
  std::uint64_t boundary = 1;
};

// Calls `visit(at, bytes, length)` for the bytes [offset, offset + length)
// of `file` in order, a chunk at a time through `buffer` (chunks of its
// size at most); `at` counts from `offset`. A file that ends first throws
// Failure(status, path, "ends before byte N").
template <typename Visit>
void forEachFileChunk(const FileHandle& file, std::uint64_t offset, std::uint64_t length, Status status, Visit visit,
                      std::uint8_t* buffer, std::size_t bufferSize, ChunkCuts cuts = {}) {
  for (std::uint64_t done = 0; done < length;) {
    const std::uint64_t end = std::min({chunkEnd(cuts.laidAt, done, cuts.boundary), done + bufferSize, length});
    const auto piece = static_cast<std::size_t>(end - done);
    if (!file.readAt(offset + done, buffer, piece, status)) {
      throw Failure(status, file.path(), "ends before byte " + std::to_string(offset + done + piece));
    }
    visit(done, static_cast<const std::uint8_t*>(buffer), piece);
    done += piece;
  }
}

// The same through a buffer of its own, of one chunk at most.
template <typename Visit>
void forEachFileChunk(const FileHandle& file, std::uint64_t offset, std::uint64_t length, Status status, Visit visit,
                      ChunkCuts cuts = {}) {
  ChunkBuffer chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, length)));
  forEachFileChunk(file, offset, length, status, visit, chunk.data(), chunk.size(), cuts);
}

}  // namespace repack
