// How the loops over large data are cut: into chunks of a fixed size, with
// a callback that follows the bytes done.
#pragma once

#include <cstdint>
#include <functional>

namespace repack {

// The bytes a chunked loop reads, writes or compares at once.
constexpr std::size_t kChunkSize = 1 << 20;

// Where a chunk ends that starts `at` bytes into data laid at file byte
// `offset`: at most kChunkSize bytes on, where the file byte is a multiple
// of `boundary` (at most kChunkSize). A write cut short between two such
// chunks never leaves a piece of that size half written.
constexpr std::uint64_t chunkEnd(std::uint64_t offset, std::uint64_t at, std::uint64_t boundary) {
  return (offset + at + kChunkSize) / boundary * boundary - offset;
}

// Called by chunked loops with the bytes done so far and the loop's total.
using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

}  // namespace repack
