// A hook into the file layer for the tests only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace repack {

// Tests set this to stop or fail a run after some bytes have been written.
// It is called before each write with the write's file offset and size and
// returns how many of its bytes may be written; fewer makes the write fail
// with EIO. Unset, every byte is written.
using WriteHook = std::function<std::size_t(std::uint64_t offset, std::size_t bytes)>;
void setWriteHook(WriteHook hook);

}  // namespace repack
