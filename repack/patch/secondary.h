// xdelta3's secondary compressors, which a VCDIFF delta may apply to its
// data, instruction and address sections (the delta indicator's
// VCD_DATACOMP, VCD_INSTCOMP, VCD_ADDRCOMP). A compressed section is the
// decoded size as a VCDIFF integer followed by the compressed bytes;
// the decoder here takes the bytes after the size.
//
// LZMA and FGK carry their state from one section of a kind to the next
// (the next window's data section continues the previous one's stream),
// so each section kind has its own decoder, used in the delta's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace repack {

class SecondaryDecoder {
 public:
  virtual ~SecondaryDecoder() = default;
  // Decodes `inLength` bytes into exactly `outLength` bytes, all input
  // used; throws PatchDamage otherwise.
  virtual void decode(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t outLength) = 0;
};

// The compressor ids of xdelta3's header (not registered with IANA).
enum class SecondaryId : std::uint8_t { Djw = 1, Lzma = 2, Fgk = 16 };

// A decoder for the compressor `id`; nothing for an id xdelta3 does not have.
std::unique_ptr<SecondaryDecoder> makeSecondaryDecoder(std::uint8_t id);

std::unique_ptr<SecondaryDecoder> makeLzmaDecoder();
std::unique_ptr<SecondaryDecoder> makeDjwDecoder();
std::unique_ptr<SecondaryDecoder> makeFgkDecoder();

// Bits as xdelta3's Huffman coders store them: each byte's bits from the
// lowest on; a number of several bits comes highest bit first.
class BitReader {
 public:
  BitReader(const std::uint8_t* at, const std::uint8_t* end) : at_(at), end_(end) {}
  unsigned bit() {
    if (mask_ == 0x100) {
      if (at_ == end_) throwEnded();
      byte_ = *at_++;
      mask_ = 1;
    }
    const unsigned value = (byte_ & mask_) != 0;
    mask_ <<= 1;
    return value;
  }
  unsigned bits(unsigned count) {
    unsigned value = 0;
    while (count-- != 0) value = value << 1 | bit();
    return value;
  }
  bool inputLeft() const { return at_ != end_; }

 private:
  [[noreturn]] static void throwEnded();
  const std::uint8_t* at_;
  const std::uint8_t* end_;
  unsigned byte_ = 0;
  unsigned mask_ = 0x100;
};

}  // namespace repack
