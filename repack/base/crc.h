// The two CRC-32 forms the image's and the journal's checksums use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace repack {

// CRC-32 (IEEE 802.3, as zlib computes it), which GPT headers and
// partition arrays carry.
std::uint32_t crc32Ieee(const std::uint8_t* data, std::size_t length);

// CRC-32C (Castagnoli, as iSCSI and ext4 use it), continued from `crc`;
// x86-64 processors compute it in one instruction per 8 bytes.
std::uint32_t crc32c(const std::uint8_t* data, std::size_t length, std::uint32_t crc = 0);
// The same in portable code, which processors without that instruction use.
std::uint32_t crc32cPortable(const std::uint8_t* data, std::size_t length, std::uint32_t crc = 0);

}  // namespace repack
