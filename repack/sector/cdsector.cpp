#include "sector/cdsector.h"

#include <algorithm>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/bytes.h"

namespace repack::cd {
namespace {

constexpr std::array<std::uint8_t, kSyncSize> kSync = {
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// EDC fields (ECMA-130 14.3; Form 1 of the XA layout): where the checked
// bytes end and the little-endian CRC starts.
constexpr std::size_t kMode1EdcAt = 2064;
constexpr std::size_t kMode2Form1EdcAt = 2072;

// ECC (ECMA-130 Annex A). Bytes 12 to 2075 are taken as 1032 16-bit words
// in two byte planes; each plane is a 24 x 43 array. The P parity (2 rows)
// protects each of the 43 columns, the Q parity protects each of the 26
// diagonals of the array extended by the P rows.
constexpr std::size_t kEccFirstByte = 12;
constexpr std::size_t kPColumns = 43;
constexpr std::size_t kPRows = 26;  // 24 data rows and 2 parity rows
constexpr std::size_t kPParityAt = 2076;
static_assert(kEccFirstByte + 2 * kPColumns * (kPRows - 2) == kPParityAt);
constexpr std::size_t kQDiagonals = 26;
constexpr std::size_t kQLength = 45;  // 43 bytes and 2 parity bytes
constexpr std::size_t kQParityAt = 2248;
constexpr std::size_t kQWordsCovered = kPColumns * kPRows;
static_assert(kPParityAt + 4 * kPColumns == kQParityAt);

struct GaloisTables {
  std::array<std::uint8_t, 255> exp{};
  std::array<std::uint8_t, 256> log{};
};

// GF(2^8) with the field polynomial x^8+x^4+x^3+x^2+1 (0x11D), alpha = 2.
constexpr GaloisTables makeGaloisTables() {
  GaloisTables tables;
  unsigned value = 1;
  for (unsigned power = 0; power < 255; ++power) {
    tables.exp[power] = static_cast<std::uint8_t>(value);
    tables.log[value] = static_cast<std::uint8_t>(power);
    value <<= 1;
    if (value & 0x100) value ^= 0x11D;
  }
  return tables;
}
constexpr GaloisTables kGalois = makeGaloisTables();

// EDC tables for eight bytes at a time ("slicing by 8"): table[k][b] is the
// CRC of byte b followed by k zero bytes, so that eight table reads replace
// eight dependent steps.
constexpr std::size_t kEdcSlice = 8;
using EdcTables = std::array<std::array<std::uint32_t, 256>, kEdcSlice>;
constexpr EdcTables makeEdcTables() {
  EdcTables tables{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ ((crc & 1) ? 0xD8018001u : 0);  // 0x8001801B reflected
    tables[0][byte] = crc;
  }
  for (std::size_t k = 1; k < kEdcSlice; ++k)
    for (std::uint32_t byte = 0; byte < 256; ++byte)
      tables[k][byte] = (tables[k - 1][byte] >> 8) ^ tables[0][tables[k - 1][byte] & 0xFF];
  return tables;
}
constexpr EdcTables kEdcTables = makeEdcTables();

// Byte position, from the start of the sector, of element `index` of one
// P or Q code word (parity bytes last).
std::size_t pCodewordByte(std::size_t codeword, std::size_t index) {
  const std::size_t plane = codeword & 1;
  const std::size_t column = codeword >> 1;
  return kEccFirstByte + 2 * (index * kPColumns + column) + plane;
}

// The word of the 26 x 43 array (P rows included) that element `index` of
// Q diagonal `diagonal` covers: each step goes one row down and one column
// right, wrapping around. Kept in a table, as every sector written walks
// them all.
using QWords = std::array<std::array<std::uint16_t, kPColumns>, kQDiagonals>;
constexpr QWords makeQWords() {
  QWords words{};
  for (std::size_t diagonal = 0; diagonal < kQDiagonals; ++diagonal)
    for (std::size_t index = 0; index < kPColumns; ++index)
      words[diagonal][index] =
          static_cast<std::uint16_t>((kPColumns * diagonal + (kPColumns + 1) * index) % kQWordsCovered);
  return words;
}
constexpr QWords kQWords = makeQWords();

std::size_t qCodewordByte(std::size_t codeword, std::size_t index) {
  const std::size_t plane = codeword & 1;
  const std::size_t diagonal = codeword >> 1;
  if (index >= kPColumns)  // the two parity bytes follow the 26 diagonals
    return kQParityAt + (index - kPColumns) * 2 * kQDiagonals + 2 * diagonal + plane;
  return kEccFirstByte + 2 * std::size_t{kQWords[diagonal][index]} + plane;
}

struct Syndromes {
  std::uint8_t sum = 0;       // sum of c_i
  std::uint8_t weighted = 0;  // sum of c_i * alpha^(n-1-i)
};

// `value` * alpha in GF(2^8): a shift, reduced by the field polynomial.
std::uint8_t gfTimesAlpha(std::uint8_t value) {
  return static_cast<std::uint8_t>((value << 1) ^ ((value & 0x80) ? 0x1D : 0));
}

// Syndromes of one code word of `length` bytes, summed over its first
// `counted` bytes: all of them to check it, all but the parity to make it.
// The weighted sum goes by Horner's rule, one multiplication by alpha a
// byte, and the bytes not counted weigh in as zeros.
template <typename ByteAt>
Syndromes syndromes(const std::uint8_t* sector, std::size_t length,
                    std::size_t counted, ByteAt byteAt) {
  Syndromes result;
  for (std::size_t i = 0; i < counted; ++i) {
    const std::uint8_t value = sector[byteAt(i)];
    result.sum ^= value;
    result.weighted = gfTimesAlpha(result.weighted) ^ value;
  }
  for (std::size_t i = counted; i < length; ++i) result.weighted = gfTimesAlpha(result.weighted);
  return result;
}

// The check goes code word by code word, as the standard defines them,
// apart from the encoder below, which takes them all at once.
template <typename ByteAt>
bool codewordIsIntact(const std::uint8_t* sector, std::size_t length, ByteAt byteAt) {
  const Syndromes s = syndromes(sector, length, length, byteAt);
  return s.sum == 0 && s.weighted == 0;
}

// Calls `visit(length, byteAt)` for every P code word, then every Q code
// word (one per byte plane), as long as it returns true; says whether it
// always did.
template <typename Visit>
bool everyCodeword(Visit visit) {
  for (std::size_t codeword = 0; codeword < 2 * kPColumns; ++codeword)
    if (!visit(kPRows, [codeword](std::size_t i) { return pCodewordByte(codeword, i); })) return false;
  for (std::size_t codeword = 0; codeword < 2 * kQDiagonals; ++codeword)
    if (!visit(kQLength, [codeword](std::size_t i) { return qCodewordByte(codeword, i); })) return false;
  return true;
}

// x / (alpha + 1) for every x: the parity solves p0 + p1 = S0 and
// p0 * alpha + p1 = S1, so p0 = (S0 + S1) / (alpha + 1).
using DivideTable = std::array<std::uint8_t, 256>;
constexpr DivideTable makeDivideByAlphaPlusOne() {
  DivideTable table{};
  for (unsigned x = 1; x < 256; ++x) table[x] = kGalois.exp[(kGalois.log[x] + 255 - kGalois.log[3]) % 255];
  return table;
}
constexpr DivideTable kDivideByAlphaPlusOne = makeDivideByAlphaPlusOne();

std::uint16_t loadLe16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

// Bytes side by side in one register, one code word's element in each, and
// what the encoder does to all of them at once: a sector is encoded on
// every write of a raw image, so this is the hot loop there. Byte k of the
// memory a word is loaded from is lane k.
#if defined(__SSE2__)
struct Lanes {
  using Word = __m128i;
  static constexpr std::size_t kBytes = 16;
  static Word load(const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
  template <std::size_t... lane>
  static Word gather(const std::uint8_t* sector, const std::uint16_t* offsets, std::index_sequence<lane...>) {
    Word word = _mm_setzero_si128();
    ((word = _mm_insert_epi16(word, loadLe16(sector + offsets[lane]), lane)), ...);
    return word;
  }
  static Word add(Word a, Word b) { return _mm_xor_si128(a, b); }
  // alpha times each byte: a shift, reduced by the field polynomial where
  // the top bit fell out.
  static Word timesAlpha(Word word) {
    const Word carries = _mm_cmplt_epi8(word, _mm_setzero_si128());
    return _mm_xor_si128(_mm_add_epi8(word, word), _mm_and_si128(carries, _mm_set1_epi8(0x1D)));
  }
  static void store(Word word, std::uint8_t* out) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), word); }
};
#else
struct Lanes {
  using Word = std::uint64_t;
  static constexpr std::size_t kBytes = 8;
  static Word load(const std::uint8_t* at) { return std::uint64_t{loadLe32(at)} | std::uint64_t{loadLe32(at + 4)} << 32; }
  template <std::size_t... lane>
  static Word gather(const std::uint8_t* sector, const std::uint16_t* offsets, std::index_sequence<lane...>) {
    return ((Word{loadLe16(sector + offsets[lane])} << (16 * lane)) | ...);
  }
  static Word add(Word a, Word b) { return a ^ b; }
  static Word timesAlpha(Word word) {
    constexpr Word low7 = 0x7F7F7F7F7F7F7F7Full, lowBit = 0x0101010101010101ull;
    return ((word & low7) << 1) ^ (((word >> 7) & lowBit) * 0x1D);
  }
  static void store(Word word, std::uint8_t* out) {
    for (std::size_t k = 0; k < kBytes; ++k) out[k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
};
#endif

// The syndromes of `count` code words at once, Lanes::kBytes to a word.
template <std::size_t count>
class ParallelSyndromes {
 public:
  static constexpr std::size_t kWords = (count + Lanes::kBytes - 1) / Lanes::kBytes;
  // The next element of every code word; lanes past `count` are ignored.
  // A plain array: std::array would drop a vector type's attributes.
  using Elements = Lanes::Word[kWords];

  void add(const Elements& elements) {
    for (std::size_t w = 0; w < kWords; ++w) {
      sum_[w] = Lanes::add(sum_[w], elements[w]);
      weighted_[w] = Lanes::add(Lanes::timesAlpha(weighted_[w]), elements[w]);
    }
  }
  // Two zero elements where the parity goes, then `store(k, p0, p1)` with
  // the parity that makes code word k's syndromes zero.
  template <typename Store>
  void writeParity(Store store) const {
    std::array<std::uint8_t, kWords * Lanes::kBytes> sums, weighted;
    for (std::size_t w = 0; w < kWords; ++w) {
      Lanes::store(sum_[w], sums.data() + w * Lanes::kBytes);
      Lanes::store(Lanes::timesAlpha(Lanes::timesAlpha(weighted_[w])), weighted.data() + w * Lanes::kBytes);
    }
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint8_t p0 = kDivideByAlphaPlusOne[sums[k] ^ weighted[k]];
      store(k, p0, static_cast<std::uint8_t>(p0 ^ sums[k]));
    }
  }

 private:
  Elements sum_ = {};
  Elements weighted_ = {};
};

// P code word k (byte plane k & 1, column k >> 1) takes byte k of each
// row of 86 bytes, so a row is the next element of all of them. The bytes
// read past a data row are still inside the sector.
void writePParity(std::uint8_t* sector) {
  constexpr std::size_t rowBytes = 2 * kPColumns;
  using Syndromes = ParallelSyndromes<rowBytes>;
  static_assert(kEccFirstByte + (kPRows - 3) * rowBytes + Syndromes::kWords * Lanes::kBytes <= kRawSectorSize);
  Syndromes p;
  for (std::size_t row = 0; row < kPRows - 2; ++row) {
    const std::uint8_t* bytes = sector + kEccFirstByte + row * rowBytes;
    Syndromes::Elements elements;
    for (std::size_t w = 0; w < Syndromes::kWords; ++w) elements[w] = Lanes::load(bytes + w * Lanes::kBytes);
    p.add(elements);
  }
  p.writeParity([sector](std::size_t k, std::uint8_t p0, std::uint8_t p1) {
    sector[kPParityAt + k] = p0;
    sector[kPParityAt + rowBytes + k] = p1;
  });
}

// Q code words run along diagonals: element i of diagonal d is the word in
// column i, row (d + i) mod 26. This table gives each one's byte offset in
// the sector, so that the i-th elements of all diagonals can be gathered,
// a whole register's worth of words at a time: the offsets past the 26th
// name the first word again, into lanes that are ignored.
constexpr std::size_t kLaneWords = Lanes::kBytes / 2;
constexpr std::size_t kGatheredWords = (kQDiagonals + kLaneWords - 1) / kLaneWords * kLaneWords;
using QOffsets = std::array<std::array<std::uint16_t, kGatheredWords>, kPColumns>;
constexpr QOffsets makeQOffsets() {
  QOffsets offsets{};
  for (std::size_t index = 0; index < kPColumns; ++index)
    for (std::size_t diagonal = 0; diagonal < kGatheredWords; ++diagonal)
      offsets[index][diagonal] = static_cast<std::uint16_t>(
          kEccFirstByte + (diagonal < kQDiagonals ? 2 * std::size_t{kQWords[diagonal][index]} : 0));
  return offsets;
}
constexpr QOffsets kQOffsets = makeQOffsets();

void writeQParity(std::uint8_t* sector) {
  using Syndromes = ParallelSyndromes<2 * kQDiagonals>;
  static_assert(Syndromes::kWords * kLaneWords == kGatheredWords);
  Syndromes q;
  for (std::size_t index = 0; index < kPColumns; ++index) {
    // Put together in registers: a register read back from smaller stores
    // would stall.
    Syndromes::Elements elements;
    for (std::size_t w = 0; w < Syndromes::kWords; ++w)
      elements[w] = Lanes::gather(sector, kQOffsets[index].data() + w * kLaneWords, std::make_index_sequence<kLaneWords>());
    q.add(elements);
  }
  q.writeParity([sector](std::size_t k, std::uint8_t p0, std::uint8_t p1) {
    sector[kQParityAt + k] = p0;
    sector[kQParityAt + 2 * kQDiagonals + k] = p1;
  });
}

void writeEcc(std::uint8_t* sector) {
  writePParity(sector);  // Q covers the P parity too
  writeQParity(sector);
}

bool eccIsIntact(const std::uint8_t* sector) {
  return everyCodeword([sector](std::size_t length, auto byteAt) { return codewordIsIntact(sector, length, byteAt); });
}

// First byte covered by the EDC and where the EDC is stored.
struct EdcSpan {
  std::size_t first;
  std::size_t storedAt;
};

EdcSpan edcSpan(SectorMode mode) {
  return mode == SectorMode::Mode1 ? EdcSpan{0, kMode1EdcAt}
                                   : EdcSpan{kSubheaderAt, kMode2Form1EdcAt};
}

std::uint32_t computedEdc(const std::uint8_t* sector, SectorMode mode) {
  const EdcSpan span = edcSpan(mode);
  return edc(sector + span.first, span.storedAt - span.first);
}

// Mode 2 Form 1 ECC is computed as though the header were zero, so that a
// sector keeps its parity when it is copied to another address.
template <typename Action>
auto withHeaderHiddenForMode2(std::uint8_t* sector, SectorMode mode, Action action) {
  std::array<std::uint8_t, 4> header{};
  const bool hide = mode != SectorMode::Mode1;
  if (hide) {
    std::copy_n(sector + kHeaderAt, 4, header.begin());
    std::fill_n(sector + kHeaderAt, 4, 0);
  }
  const auto result = action();
  if (hide) std::copy(header.begin(), header.end(), sector + kHeaderAt);
  return result;
}

void writeEdcAndEcc(std::uint8_t* sector, SectorMode mode) {
  const EdcSpan span = edcSpan(mode);
  putLe32(sector + span.storedAt, computedEdc(sector, mode));
  withHeaderHiddenForMode2(sector, mode, [sector] { writeEcc(sector); return true; });
}

std::uint8_t toBcd(std::uint32_t value) {
  return static_cast<std::uint8_t>((value / 10) << 4 | (value % 10));
}

std::optional<std::uint32_t> fromBcd(std::uint8_t value) {
  if ((value >> 4) > 9 || (value & 0x0F) > 9) return std::nullopt;
  return (value >> 4) * 10u + (value & 0x0Fu);
}

}  // namespace

std::size_t userDataOffset(SectorMode mode) {
  return mode == SectorMode::Mode1 ? kMode1DataAt : kMode2DataAt;
}

bool hasSync(const std::uint8_t* sector) {
  return std::equal(kSync.begin(), kSync.end(), sector);
}

std::optional<SectorMode> sectorMode(const std::uint8_t* sector) {
  if (!hasSync(sector)) return std::nullopt;
  switch (sector[kModeAt]) {
    case 1:
      return SectorMode::Mode1;
    case 2:
      return (sector[kSubmodeAt] & kSubmodeForm2) ? SectorMode::Mode2Form2
                                                  : SectorMode::Mode2Form1;
    default:
      return std::nullopt;
  }
}

std::array<std::uint8_t, 3> bcdAddress(std::uint32_t lba) {
  const std::uint32_t address = lba + kLeadInSectors;
  return {toBcd(address / (60 * 75)), toBcd(address / 75 % 60), toBcd(address % 75)};
}

std::optional<std::uint32_t> headerAddress(const std::uint8_t* sector) {
  const auto minute = fromBcd(sector[kHeaderAt]);
  const auto second = fromBcd(sector[kHeaderAt + 1]);
  const auto frame = fromBcd(sector[kHeaderAt + 2]);
  if (!minute || !second || !frame || *second >= 60 || *frame >= 75) return std::nullopt;
  const std::uint32_t address = (*minute * 60 + *second) * 75 + *frame;
  if (address < kLeadInSectors) return std::nullopt;
  return address - kLeadInSectors;
}

std::uint32_t edcPortable(const std::uint8_t* bytes, std::size_t length) {
  const EdcTables& t = kEdcTables;
  std::uint32_t crc = 0;
  std::size_t i = 0;
  for (; i + kEdcSlice <= length; i += kEdcSlice) {
    const std::uint32_t low = crc ^ loadLe32(bytes + i);
    const std::uint32_t high = loadLe32(bytes + i + 4);
    crc = t[7][low & 0xFF] ^ t[6][low >> 8 & 0xFF] ^ t[5][low >> 16 & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][high >> 8 & 0xFF] ^ t[1][high >> 16 & 0xFF] ^ t[0][high >> 24];
  }
  for (; i < length; ++i) crc = (crc >> 8) ^ t[0][(crc ^ bytes[i]) & 0xFF];
  return crc;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
namespace {

// x^n modulo the EDC polynomial, bit m holding the coefficient of x^m.
constexpr std::uint32_t xPowerModEdc(unsigned n) {
  std::uint64_t value = 1;
  for (unsigned i = 0; i < n; ++i) {
    value <<= 1;
    if (value >> 32) value ^= 0x18001801Bull;
  }
  return static_cast<std::uint32_t>(value);
}

// The same bit-reflected, coefficient m in bit 63 - m, as the data lies in
// a register: the first bit of the first byte is the highest power.
constexpr std::uint64_t reflectedPower(unsigned n) {
  const std::uint32_t value = xPowerModEdc(n);
  std::uint64_t reflected = 0;
  for (unsigned m = 0; m < 32; ++m)
    if (value >> m & 1) reflected |= std::uint64_t{1} << (63 - m);
  return reflected;
}

// Folds the data 16 bytes at a time with carry-less multiplication: a block
// A = A_hi x^64 + A_lo, 128 bits before the next, weighs A_hi x^192 +
// A_lo x^128, which modulo the polynomial has fewer than 128 bits and is
// added into the next block. The CRC stays the same, as the data stays
// the same modulo the polynomial, and the last block is finished by table.
// A product of reflected operands lands one bit low, hence x^191 and x^127.
__attribute__((target("pclmul"))) std::uint32_t edcFolded(const std::uint8_t* bytes, std::size_t length) {
  const __m128i powers = _mm_set_epi64x(static_cast<long long>(reflectedPower(127)),
                                        static_cast<long long>(reflectedPower(191)));
  __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  std::size_t at = 16;
  for (; at + 16 <= length; at += 16) {
    const __m128i high = _mm_clmulepi64_si128(block, powers, 0x00);
    const __m128i low = _mm_clmulepi64_si128(block, powers, 0x11);
    block = _mm_xor_si128(_mm_xor_si128(high, low), _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at)));
  }
  std::array<std::uint8_t, 32> last{};
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last.data()), block);
  std::copy(bytes + at, bytes + length, last.begin() + 16);
  return edcPortable(last.data(), 16 + (length - at));
}

}  // namespace

std::uint32_t edc(const std::uint8_t* bytes, std::size_t length) {
  static const bool folding = __builtin_cpu_supports("pclmul");
  return folding && length >= 32 ? edcFolded(bytes, length) : edcPortable(bytes, length);
}
#else
std::uint32_t edc(const std::uint8_t* bytes, std::size_t length) { return edcPortable(bytes, length); }
#endif

RawSector encodeSector(std::uint32_t lba, SectorMode mode, const Subheader& subheader,
                       const std::uint8_t* userData) {
  RawSector sector{};
  std::copy(kSync.begin(), kSync.end(), sector.begin());
  const auto address = bcdAddress(lba);
  std::copy(address.begin(), address.end(), sector.begin() + kHeaderAt);
  sector[kModeAt] = mode == SectorMode::Mode1 ? 1 : 2;
  if (mode != SectorMode::Mode1) {
    std::copy(subheader.begin(), subheader.end(), sector.begin() + kSubheaderAt);
    std::copy(subheader.begin(), subheader.end(), sector.begin() + kSubheaderAt + 4);
  }
  std::copy_n(userData, kUserDataSize, sector.begin() + userDataOffset(mode));
  reencodeSector(sector.data());
  return sector;
}

RawSector encodeXaSector(std::uint32_t lba, const std::uint8_t* xa) {
  RawSector sector{};
  std::copy(kSync.begin(), kSync.end(), sector.begin());
  const auto address = bcdAddress(lba);
  std::copy(address.begin(), address.end(), sector.begin() + kHeaderAt);
  sector[kModeAt] = 2;
  std::copy_n(xa, kXaSectorSize, sector.begin() + kSubheaderAt);
  if ((sector[kSubmodeAt] & kSubmodeForm2) == 0) {
    writeEdcAndEcc(sector.data(), SectorMode::Mode2Form1);
  } else if (loadLe32(sector.data() + kForm2EdcAt) != 0) {
    putLe32(sector.data() + kForm2EdcAt, edc(sector.data() + kSubheaderAt, kForm2EdcAt - kSubheaderAt));
  }
  return sector;
}

bool reencodeSector(std::uint8_t* sector) {
  const auto mode = sectorMode(sector);
  if (!mode || *mode == SectorMode::Mode2Form2) return false;
  writeEdcAndEcc(sector, *mode);
  return true;
}

bool sectorIsIntact(const std::uint8_t* sector) {
  const auto mode = sectorMode(sector);
  if (!mode || *mode == SectorMode::Mode2Form2) return false;
  if (ByteView(sector, kRawSectorSize, 0).le32(edcSpan(*mode).storedAt) != computedEdc(sector, *mode)) return false;
  // The check only reads, but hiding the header needs a writable copy.
  RawSector copy;
  std::copy_n(sector, kRawSectorSize, copy.begin());
  return withHeaderHiddenForMode2(copy.data(), *mode, [&copy] { return eccIsIntact(copy.data()); });
}

}  // namespace repack::cd
