#include "base/crc.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

#include "base/bytes.h"

namespace repack {

namespace {

constexpr std::uint32_t kCastagnoli = 0x82F63B78u;  // reflected polynomial

// Eight tables, so that the software form takes eight bytes a step
// ("slicing by 8"): journals hold whole files and are checked twice a put.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

CrcTables makeCrcTables() {
  CrcTables tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? kCastagnoli ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (std::uint32_t n = 0; n < 256; ++n) {
    for (std::size_t t = 1; t < 8; ++t) tables[t][n] = tables[0][tables[t - 1][n] & 0xFF] ^ (tables[t - 1][n] >> 8);
  }
  return tables;
}

// Both forms work on the inverted register.
std::uint32_t crcInSoftware(const std::uint8_t* data, std::size_t length, std::uint32_t crc) {
  static const CrcTables t = makeCrcTables();
  for (; length >= 8; data += 8, length -= 8) {
    const std::uint32_t low = crc ^ loadLe32(data);
    crc = t[7][low & 0xFF] ^ t[6][low >> 8 & 0xFF] ^ t[5][low >> 16 & 0xFF] ^ t[4][low >> 24] ^
          t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
  }
  for (; length > 0; ++data, --length) crc = t[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("sse4.2"))) std::uint32_t crcInHardware(const std::uint8_t* data, std::size_t length,
                                                              std::uint32_t crc) {
  std::uint64_t wide = crc;
  for (; length >= 8; data += 8, length -= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, data, sizeof word);
    wide = _mm_crc32_u64(wide, word);
  }
  crc = static_cast<std::uint32_t>(wide);
  for (; length > 0; ++data, --length) crc = _mm_crc32_u8(crc, *data);
  return crc;
}

std::uint32_t crcInBestWay(const std::uint8_t* data, std::size_t length, std::uint32_t crc) {
  static const bool hardware = __builtin_cpu_supports("sse4.2");
  return hardware ? crcInHardware(data, length, crc) : crcInSoftware(data, length, crc);
}
#else
std::uint32_t crcInBestWay(const std::uint8_t* data, std::size_t length, std::uint32_t crc) {
  return crcInSoftware(data, length, crc);
}
#endif

}  // namespace

std::uint32_t crc32c(const std::uint8_t* data, std::size_t length, std::uint32_t crc) {
  return ~crcInBestWay(data, length, ~crc);
}

std::uint32_t crc32cPortable(const std::uint8_t* data, std::size_t length, std::uint32_t crc) {
  return ~crcInSoftware(data, length, ~crc);
}

std::uint32_t crc32Ieee(const std::uint8_t* data, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace repack
