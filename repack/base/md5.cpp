#include "base/md5.h"

#include <algorithm>
#include <cmath>

#include "base/bytes.h"

namespace repack {
namespace {

constexpr std::uint32_t kShifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// RFC 1321 3.4: the integer part of 2^32 * |sin(i + 1)|.
const std::array<std::uint32_t, 64>& sineTable() {
  static const std::array<std::uint32_t, 64> table = [] {
    std::array<std::uint32_t, 64> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i] = static_cast<std::uint32_t>(std::floor(std::fabs(std::sin(static_cast<double>(i + 1))) * 4294967296.0));
    }
    return values;
  }();
  return table;
}

std::uint32_t rotateLeft(std::uint32_t value, std::uint32_t bits) { return (value << bits) | (value >> (32 - bits)); }

}  // namespace

void Md5::compress(const std::uint8_t* block) {
  std::uint32_t words[16];
  for (std::size_t i = 0; i < 16; ++i) words[i] = loadLe32(block + i * 4);
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (std::size_t i = 0; i < 64; ++i) {
    std::uint32_t mixed = 0;
    std::size_t word = 0;
    switch (i / 16) {
      case 0: mixed = (b & c) | (~b & d); word = i; break;
      case 1: mixed = (d & b) | (~d & c); word = (5 * i + 1) % 16; break;
      case 2: mixed = b ^ c ^ d; word = (3 * i + 5) % 16; break;
      default: mixed = c ^ (b | ~d); word = (7 * i) % 16; break;
    }
    const std::uint32_t next = b + rotateLeft(a + mixed + sineTable()[i] + words[word], kShifts[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5::update(const std::uint8_t* data, std::size_t length) {
  std::size_t used = static_cast<std::size_t>(length_ % 64);
  length_ += length;
  if (used > 0) {
    const std::size_t taken = std::min(64 - used, length);
    std::copy(data, data + taken, pending_.begin() + static_cast<std::ptrdiff_t>(used));
    data += taken;
    length -= taken;
    if (used + taken < 64) return;
    compress(pending_.data());
  }
  for (; length >= 64; data += 64, length -= 64) compress(data);
  std::copy(data, data + length, pending_.begin());
}

Md5Digest Md5::digest() const {
  Md5 copy = *this;
  const std::uint64_t bits = length_ * 8;
  const std::uint8_t one = 0x80, zero = 0;
  copy.update(&one, 1);
  while (copy.length_ % 64 != 56) copy.update(&zero, 1);
  std::uint8_t tail[8];
  for (std::size_t i = 0; i < 8; ++i) tail[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  copy.update(tail, 8);
  Md5Digest out{};
  for (std::size_t i = 0; i < 16; ++i) out[i] = static_cast<std::uint8_t>(copy.state_[i / 4] >> (8 * (i % 4)));
  return out;
}

std::string hexOf(const Md5Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace repack
