// What put --patch and diff tell a patch format, from the target's first
// byte to its last, and the formats they write: VCDIFF (xdelta3's), which
// says anything, and PPF 3.0, which PlayStation emulators apply beside the
// game but which only replaces bytes, so a target of another length than
// its source is refused before any byte is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/io.h"

namespace repack {

enum class PatchFormat { Xdelta, Ppf };

class PatchEncoder {
 public:
  // Takes the patch's bytes in order.
  using Sink = std::function<void(const std::uint8_t* bytes, std::size_t length)>;
  virtual ~PatchEncoder() = default;
  // The next `length` bytes of the target, equal to the source's at the same offsets.
  virtual void same(const std::uint8_t* bytes, std::size_t length) = 0;
  // The next `length` bytes of the target, replacing `original`, the source's at the same offsets.
  virtual void changed(const std::uint8_t* original, const std::uint8_t* bytes, std::size_t length) = 0;
  // The next `length` bytes of the target, past the source's end.
  virtual void added(const std::uint8_t* bytes, std::size_t length) = 0;
  // The next `length` bytes of the target, equal to the source's from
  // `sourceOffset` on: bytes that moved (tracks shifted later), which only
  // come with a change in length.
  virtual void moved(std::uint64_t sourceOffset, const std::uint8_t* bytes, std::size_t length) = 0;
  // Writes what is still held.
  virtual void finish() = 0;
};

// The encoder of `format` for a patch to `patchPath` that turns `source`
// into a target of `targetLength` bytes. Failure(Usage) for a PPF patch
// of a change in length, which PPF cannot say.
std::unique_ptr<PatchEncoder> makePatchEncoder(PatchFormat format, const FileHandle& source, std::uint64_t targetLength,
                                               const std::string& patchPath, PatchEncoder::Sink sink);

}  // namespace repack
