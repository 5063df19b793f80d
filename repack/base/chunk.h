// How the loops over large data are cut: into chunks of a fixed size, with
// a callback that follows the bytes done.
#pragma once

#include <cstdint>
#include <functional>

namespace repack {

// The bytes a chunked loop reads, writes or compares at once.
constexpr std::size_t kChunkSize = 1 << 20;

// Called by chunked loops with the bytes done so far and the loop's total.
using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

}  // namespace repack
