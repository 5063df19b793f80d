// xdelta3's LZMA secondary: one .xz stream per section kind, without
// integrity check, that runs across the whole delta. Each section is what
// the encoder wrote up to a sync flush, so it decodes to exactly the
// section's size once all its input is taken.
#include <lzma.h>

#include <string>

#include "patch/patchinput.h"
#include "patch/secondary.h"

namespace repack {
namespace {

// An LZMA2 dictionary of xdelta3's strongest level (-9) is 64 MiB; more
// than that is no patch xdelta3 writes.
constexpr std::uint64_t kLzmaMemoryLimit = 80ull << 20;

class LzmaDecoder : public SecondaryDecoder {
 public:
  LzmaDecoder() {
    if (lzma_stream_decoder(&stream_, kLzmaMemoryLimit, LZMA_TELL_NO_CHECK) != LZMA_OK) {
      throw std::bad_alloc();
    }
  }
  ~LzmaDecoder() override { lzma_end(&stream_); }
  LzmaDecoder(const LzmaDecoder&) = delete;
  LzmaDecoder& operator=(const LzmaDecoder&) = delete;

  void decode(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t outLength) override {
    stream_.next_in = in;
    stream_.avail_in = inLength;
    stream_.next_out = out;
    stream_.avail_out = outLength;
    while (stream_.avail_out != 0 || stream_.avail_in != 0) {
      const lzma_ret result = lzma_code(&stream_, LZMA_RUN);
      if (result == LZMA_NO_CHECK || result == LZMA_OK) continue;
      if (result == LZMA_STREAM_END && stream_.avail_out == 0 && stream_.avail_in == 0) break;
      throwFailure(result);
    }
  }

 private:
  [[noreturn]] static void throwFailure(lzma_ret result) {
    switch (result) {
      case LZMA_MEMLIMIT_ERROR:
        throw PatchUnsupported("its LZMA sections need a dictionary of more than " +
                               std::to_string(kLzmaMemoryLimit >> 20) + " MiB");
      case LZMA_MEM_ERROR: throw std::bad_alloc();
      case LZMA_BUF_ERROR: throw PatchDamage("an LZMA section ends before its bytes do, or holds more");
      case LZMA_STREAM_END: throw PatchDamage("an LZMA section ends its stream early");
      default: throw PatchDamage("an LZMA section does not decode (liblzma error " + std::to_string(result) + ")");
    }
  }
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace

std::unique_ptr<SecondaryDecoder> makeLzmaDecoder() { return std::make_unique<LzmaDecoder>(); }

}  // namespace repack
