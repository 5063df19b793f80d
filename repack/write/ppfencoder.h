// A PPF 3.0 patch (the layout patch/ppf.h reads): image type BIN, undo
// data in every record, and, when the source reaches that far, the
// validation block (its 1024 bytes at 0x9320), by which an emulator and
// repack apply tell the patch's own image. Records replace at most 255
// bytes each; a stretch the target has past the source cannot be said.
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "write/patchencoder.h"

namespace repack {

class PpfEncoder : public PatchEncoder {
 public:
  // Reads the block from `source`; `patchPath` names the patch in a refusal.
  PpfEncoder(const FileHandle& source, const std::string& patchPath, Sink sink);

  void same(const std::uint8_t* bytes, std::size_t length) override;
  void changed(const std::uint8_t* original, const std::uint8_t* bytes, std::size_t length) override;
  void added(const std::uint8_t* bytes, std::size_t length) override;
  void moved(std::uint64_t sourceOffset, const std::uint8_t* bytes, std::size_t length) override;
  void finish() override;

 private:
  void flush();

  std::string patchPath_;
  Sink sink_;
  std::uint64_t sourceLength_;
  std::uint64_t at_ = 0;  // target offset of the next byte
  Bytes held_;            // records not yet given to the sink
};

// The line that refuses a PPF patch of a change in length.
[[noreturn]] void refusePpfLengthChange(const std::string& patchPath, std::uint64_t sourceLength, std::uint64_t targetLength);

}  // namespace repack
