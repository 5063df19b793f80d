// Adler-32 (RFC 1950 8.2), the checksum VCDIFF decoders such as xdelta3
// check each target window against.
#pragma once

#include <cstddef>
#include <cstdint>

namespace repack {

constexpr std::uint32_t kAdler32Start = 1;

// The checksum of the bytes so far (`adler`) followed by these.
std::uint32_t adler32(std::uint32_t adler, const std::uint8_t* bytes, std::size_t length);
// The same followed by `count` bytes of one value, without them.
std::uint32_t adler32Repeated(std::uint32_t adler, std::uint8_t value, std::uint64_t count);

}  // namespace repack
