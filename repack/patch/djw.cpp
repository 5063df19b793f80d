// xdelta3's DJW secondary: static Huffman coding with up to 8 code
// tables, after Wheeler's multi-table technique and bzip2. A section is
// decoded on its own:
//   3 bits  tables - 1
//   5 bits  (sector size / 5) - 1, when there are several tables; each
//           sector of that many output bytes is coded with one table
//   4 bits  how many code lengths of the length code follow beyond 7, then
//           4 bits each: the lengths of the code that codes code lengths
//   the code lengths of every table (256 a table), move-to-front and
//           run coded with that code; a table after the first codes no
//           length for a byte the first one left at 0
//   3 bits  each, tables + 1 of them: the lengths of the selector code,
//           then each sector's table, move-to-front and run coded too,
//           when there are several tables
//   the bytes, each sector with its table's code.
// Codes are canonical: shorter codes first, within one length by symbol.
#include <algorithm>
#include <array>
#include <vector>

#include "patch/patchinput.h"
#include "patch/secondary.h"

namespace repack {
namespace {

constexpr unsigned kAlphabet = 256;
constexpr unsigned kMaxCodeLength = 20;
constexpr unsigned kLengthSymbols = kMaxCodeLength + 2;  // two run symbols, then 1 to 20
constexpr unsigned kMaxTables = 8;

[[noreturn]] void throwBadCode() { throw PatchDamage("a DJW section does not decode"); }

// The decoding side of a canonical prefix code.
class PrefixCode {
 public:
  PrefixCode(const std::uint8_t* lengths, unsigned symbols, unsigned longest);
  unsigned decode(BitReader& bits) const;

 private:
  std::vector<std::uint16_t> inOrder_;  // symbols by code
  std::array<std::uint64_t, kMaxCodeLength + 2> base_{}, limit_{};
  unsigned shortest_ = 0, longestUsed_ = 0;
};

PrefixCode::PrefixCode(const std::uint8_t* lengths, unsigned symbols, unsigned longest) {
  std::array<std::uint64_t, kMaxCodeLength + 2> count{}, first{};
  for (unsigned s = 0; s < symbols; ++s) {
    if (lengths[s] > longest) throwBadCode();
    ++count[lengths[s]];
  }
  shortest_ = 1;
  while (shortest_ <= longest && count[shortest_] == 0) ++shortest_;
  longestUsed_ = longest;
  while (longestUsed_ != 0 && count[longestUsed_] == 0) --longestUsed_;
  if (longestUsed_ == 0) return;  // no symbol has a code: any code is damage
  limit_[shortest_] = count[shortest_] - 1;
  for (unsigned length = shortest_ + 1; length <= longestUsed_; ++length) {
    const std::uint64_t firstCode = (limit_[length - 1] + 1) << 1;
    first[length] = first[length - 1] + count[length - 1];
    limit_[length] = firstCode + count[length] - 1;
    base_[length] = firstCode - first[length];
  }
  inOrder_.resize(symbols);
  std::size_t coded = 0;
  for (unsigned s = 0; s < symbols; ++s) {
    if (lengths[s] != 0) {
      inOrder_[first[lengths[s]]++] = static_cast<std::uint16_t>(s);
      ++coded;
    }
  }
  inOrder_.resize(coded);
}

unsigned PrefixCode::decode(BitReader& bits) const {
  std::uint64_t code = 0;
  unsigned length = 0;
  do {
    if (length == longestUsed_) throwBadCode();
    ++length;
    code = code << 1 | bits.bit();
  } while (length < shortest_ || code > limit_[length]);
  if (base_[length] > code || code - base_[length] >= inOrder_.size()) throwBadCode();
  return inOrder_[code - base_[length]];
}

// Takes the value at `index` of a move-to-front list to its front.
std::uint8_t moveToFront(std::vector<std::uint8_t>& list, std::size_t index) {
  if (index >= list.size()) throwBadCode();
  const std::uint8_t value = list[index];
  std::copy_backward(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(index),
                     list.begin() + static_cast<std::ptrdiff_t>(index) + 1);
  list[0] = value;
  return value;
}

// Values coded by move-to-front with runs: symbols 0 and 1 are the digits
// of a run of the front value (bijective base 2, lowest digit first), a
// symbol s > 1 the value at place s - 1. Where `skip` is nonzero, a value
// whose counterpart `skip` places before is 0 is 0 and not coded.
void decodeMoveToFront(BitReader& bits, const PrefixCode& code, std::vector<std::uint8_t> list, std::uint8_t* values,
                       std::size_t count, std::size_t skip) {
  std::uint64_t repeats = 0;
  std::size_t pending = 0;
  unsigned digit = 0;
  for (std::size_t n = 0; n < count;) {
    if (skip != 0 && n >= skip && values[n - skip] == 0) {
      values[n++] = 0;
    } else if (repeats != 0) {
      values[n++] = list[0];
      --repeats;
    } else if (pending != 0) {
      values[n++] = moveToFront(list, pending);
      pending = 0;
    } else {
      const unsigned symbol = code.decode(bits);
      if (symbol <= 1) {
        if (digit >= 40) throwBadCode();
        repeats = std::uint64_t{symbol + 1} << digit++;
        if (repeats > count - n) throwBadCode();
      } else {
        pending = symbol - 1;
        digit = 0;
      }
    }
  }
  if (repeats != 0) throwBadCode();
}

// The code that codes the tables' code lengths.
PrefixCode readLengthCode(BitReader& bits) {
  std::array<std::uint8_t, kLengthSymbols> lengths{};
  const unsigned coded = bits.bits(4) + 7;
  for (unsigned i = 0; i < coded; ++i) lengths[i] = static_cast<std::uint8_t>(bits.bits(4));
  return PrefixCode(lengths.data(), kLengthSymbols, 15);
}

// The code lengths' move-to-front list starts in the order xdelta3 found
// lengths most likely in.
std::vector<std::uint8_t> lengthOrder() {
  return {0, 4, 5, 6, 7, 8, 9, 10, 3, 11, 2, 12, 13, 1, 14, 15, 16, 17, 18, 19, 20};
}

std::vector<std::uint8_t> readSelectors(BitReader& bits, unsigned tables, std::size_t sectors) {
  std::array<std::uint8_t, kMaxTables + 1> lengths{};
  std::vector<std::uint8_t> order(tables + 1);
  for (unsigned t = 0; t < tables + 1; ++t) {
    lengths[t] = static_cast<std::uint8_t>(bits.bits(3));
    order[t] = static_cast<std::uint8_t>(t);
  }
  const PrefixCode code(lengths.data(), tables + 1, 7);
  std::vector<std::uint8_t> selectors(sectors);
  decodeMoveToFront(bits, code, std::move(order), selectors.data(), sectors, 0);
  for (std::uint8_t table : selectors) {
    if (table >= tables) throwBadCode();
  }
  return selectors;
}

class DjwDecoder : public SecondaryDecoder {
 public:
  void decode(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t outLength) override {
    if (outLength == 0) throwBadCode();
    BitReader bits(in, in + inLength);
    const unsigned tables = bits.bits(3) + 1;
    const std::size_t sectorSize = tables > 1 ? (bits.bits(5) + 1) * 5 : outLength;
    const std::size_t sectors = 1 + (outLength - 1) / sectorSize;
    const PrefixCode lengthCode = readLengthCode(bits);
    std::vector<std::uint8_t> lengths(kAlphabet * tables);
    decodeMoveToFront(bits, lengthCode, lengthOrder(), lengths.data(), lengths.size(), kAlphabet);
    std::vector<PrefixCode> codes;
    for (unsigned t = 0; t < tables; ++t) codes.emplace_back(&lengths[kAlphabet * t], kAlphabet, kMaxCodeLength);
    const std::vector<std::uint8_t> selectors =
        tables > 1 ? readSelectors(bits, tables, sectors) : std::vector<std::uint8_t>(sectors, 0);
    std::size_t at = 0;
    for (std::size_t sector = 0; sector < sectors; ++sector) {
      const PrefixCode& code = codes[selectors[sector]];
      const std::size_t end = std::min(outLength, at + sectorSize);
      for (; at < end; ++at) out[at] = static_cast<std::uint8_t>(code.decode(bits));
    }
    if (bits.inputLeft()) throw PatchDamage("a DJW section holds more than its bytes");
  }
};

}  // namespace

std::unique_ptr<SecondaryDecoder> makeDjwDecoder() { return std::make_unique<DjwDecoder>(); }

}  // namespace repack
