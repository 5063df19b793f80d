#include "cdsector.h"

#include <algorithm>

#include "bytes.h"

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

std::uint8_t gfDivide(std::uint8_t a, std::uint8_t b) {
  if (a == 0) return 0;
  return kGalois.exp[(kGalois.log[a] + 255 - kGalois.log[b]) % 255];
}

// EDC tables for four bytes at a time ("slicing by 4"): table[k][b] is the
// CRC of byte b followed by k zero bytes, so that four table reads replace
// four dependent steps.
using EdcTables = std::array<std::array<std::uint32_t, 256>, 4>;
constexpr EdcTables makeEdcTables() {
  EdcTables tables{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ ((crc & 1) ? 0xD8018001u : 0);  // 0x8001801B reflected
    tables[0][byte] = crc;
  }
  for (std::size_t k = 1; k < 4; ++k)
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

// Solves p0 + p1 = S0 and p0 * alpha + p1 = S1 for the two parity bytes
// that make both syndromes of the whole code word zero.
template <typename ByteAt>
void writeParity(std::uint8_t* sector, std::size_t length, ByteAt byteAt) {
  const Syndromes s = syndromes(sector, length, length - 2, byteAt);
  const std::uint8_t p0 = gfDivide(s.sum ^ s.weighted, 3);  // alpha + 1 = 3
  sector[byteAt(length - 2)] = p0;
  sector[byteAt(length - 1)] = static_cast<std::uint8_t>(p0 ^ s.sum);
}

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

void writeEcc(std::uint8_t* sector) {
  everyCodeword([sector](std::size_t length, auto byteAt) {
    writeParity(sector, length, byteAt);
    return true;
  });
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

std::uint32_t edc(const std::uint8_t* bytes, std::size_t length) {
  const EdcTables& t = kEdcTables;
  std::uint32_t crc = 0;
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    crc ^= std::uint32_t{bytes[i]} | std::uint32_t{bytes[i + 1]} << 8 | std::uint32_t{bytes[i + 2]} << 16 |
           std::uint32_t{bytes[i + 3]} << 24;
    crc = t[3][crc & 0xFF] ^ t[2][crc >> 8 & 0xFF] ^ t[1][crc >> 16 & 0xFF] ^ t[0][crc >> 24];
  }
  for (; i < length; ++i) crc = (crc >> 8) ^ t[0][(crc ^ bytes[i]) & 0xFF];
  return crc;
}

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
