#include "base/bytes.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

#include "base/status.h"

namespace repack {

void ByteView::need(std::size_t at, std::size_t length, const char* what) const {
  if (at > size || length > size - at) {
    throw Damage(std::string(what) + " at byte " + std::to_string(base + at) +
                 " runs past the end of its area");
  }
}

ByteView ByteView::sub(std::size_t at, std::size_t length, const char* what) const {
  need(at, length, what);
  return ByteView(data + at, length, base + at);
}

std::uint8_t ByteView::u8(std::size_t at) const {
  need(at, 1, "field");
  return data[at];
}

std::uint16_t ByteView::le16(std::size_t at) const {
  need(at, 2, "field");
  return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
}

std::uint16_t ByteView::be16(std::size_t at) const {
  need(at, 2, "field");
  return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
}

std::uint32_t ByteView::le32(std::size_t at) const {
  need(at, 4, "field");
  return loadLe32(data + at);
}

std::uint32_t ByteView::be32(std::size_t at) const {
  need(at, 4, "field");
  return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 |
         std::uint32_t{data[at + 2]} << 8 | std::uint32_t{data[at + 3]};
}

std::uint64_t ByteView::le64(std::size_t at) const {
  return std::uint64_t{le32(at)} | std::uint64_t{le32(at + 4)} << 32;
}

std::uint16_t ByteView::both16(std::size_t at, const char* what) const {
  need(at, 4, what);
  const std::uint16_t little = le16(at);
  if (little != be16(at + 2)) {
    throw Damage(std::string(what) + " at byte " + std::to_string(base + at) +
                 " has halves that disagree");
  }
  return little;
}

std::uint32_t ByteView::both32(std::size_t at, const char* what) const {
  need(at, 8, what);
  const std::uint32_t little = le32(at);
  if (little != be32(at + 4)) {
    throw Damage(std::string(what) + " at byte " + std::to_string(base + at) +
                 " has halves that disagree");
  }
  return little;
}

std::string ByteView::text(std::size_t at, std::size_t length) const {
  need(at, length, "text");
  return std::string(reinterpret_cast<const char*>(data + at), length);
}

void putLe16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void putLe32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void putBe32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * (3 - i)));
}

void putLe64(std::uint8_t* at, std::uint64_t value) {
  putLe32(at, static_cast<std::uint32_t>(value));
  putLe32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool equalIgnoringAsciiCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

Bytes both32Bytes(std::uint32_t value) {
  Bytes out(8);
  putLe32(out.data(), value);
  putBe32(out.data() + 4, value);
  return out;
}

void appendLe32(Bytes& out, std::uint32_t value) {
  out.resize(out.size() + 4);
  putLe32(out.data() + out.size() - 4, value);
}

void appendLe64(Bytes& out, std::uint64_t value) {
  out.resize(out.size() + 8);
  putLe64(out.data() + out.size() - 8, value);
}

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
