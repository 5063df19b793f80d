#include "base/adler32.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace repack {

namespace {

constexpr std::uint32_t kModulus = 65521;
// The most bytes whose sums cannot overflow 32 bits before the modulus is taken.
constexpr std::size_t kMostBeforeModulus = 5552;

struct Sums {
  std::uint32_t a;  // 1 + the bytes
  std::uint32_t b;  // the sum of every a so far
};

void addBytes(Sums& sums, const std::uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    sums.a += bytes[i];
    sums.b += sums.a;
  }
}

#ifdef __SSE2__
// Adds a whole number of 16-byte blocks, at most kMostBeforeModulus bytes.
// Per block, b gains 16 times a as it stood before the block plus each
// byte weighted by how many of the block's sums it enters (16 down to 1).
void addBlocks(Sums& sums, const std::uint8_t* bytes, std::size_t blocks) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weightsLow = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
  const __m128i weightsHigh = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
  __m128i byteSums = zero, earlierSums = zero, weighted = zero;
  for (std::size_t i = 0; i < blocks; ++i) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
    earlierSums = _mm_add_epi32(earlierSums, byteSums);
    byteSums = _mm_add_epi32(byteSums, _mm_sad_epu8(block, zero));
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(block, zero), weightsLow));
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(block, zero), weightsHigh));
  }
  const auto total = [](__m128i lanes) {
    alignas(16) std::uint32_t values[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(values), lanes);
    return std::uint64_t{values[0]} + values[1] + values[2] + values[3];
  };
  const std::uint64_t b = sums.b + 16 * blocks * std::uint64_t{sums.a} + 16 * total(earlierSums) + total(weighted);
  sums.a = static_cast<std::uint32_t>((sums.a + total(byteSums)) % kModulus);
  sums.b = static_cast<std::uint32_t>(b % kModulus);
}
#else
void addBlocks(Sums& sums, const std::uint8_t* bytes, std::size_t blocks) { addBytes(sums, bytes, 16 * blocks); }
#endif

}  // namespace

std::uint32_t adler32(std::uint32_t adler, const std::uint8_t* bytes, std::size_t length) {
  Sums sums{adler & 0xffff, adler >> 16};
  while (length > 0) {
    const std::size_t step = length < kMostBeforeModulus ? length : kMostBeforeModulus;
    const std::size_t blocks = step / 16;
    addBlocks(sums, bytes, blocks);
    addBytes(sums, bytes + 16 * blocks, step - 16 * blocks);
    sums.a %= kModulus;
    sums.b %= kModulus;
    bytes += step;
    length -= step;
  }
  return sums.b << 16 | sums.a;
}

// After n bytes v: a gains n * v, and b gains n times a as it was plus
// v * (1 + 2 + ... + n).
std::uint32_t adler32Repeated(std::uint32_t adler, std::uint8_t value, std::uint64_t count) {
  const std::uint64_t a = adler & 0xffff, b = adler >> 16, n = count % kModulus;
  const std::uint64_t triangle = (count % (2 * kModulus)) * ((count + 1) % (2 * kModulus)) / 2 % kModulus;
  const std::uint64_t newA = (a + n * value) % kModulus;
  const std::uint64_t newB = (b + n * a + triangle * value) % kModulus;
  return static_cast<std::uint32_t>(newB << 16 | newA);
}

}  // namespace repack
