// PlayStation Patch File, versions 1.0, 2.0 and 3.0, as their format
// descriptions lay them out (little-endian):
//   header: magic "PPF10", "PPF20" or "PPF30" (bytes 0-4), encoding method
//   (5: 0, 1 or 2), description (6-55); then
//   PPF 1.0: records from byte 56;
//   PPF 2.0: the size of the image it was made of (56-59), 1024 bytes of
//     that image from byte 0x9320 (60-1083), records from 1084;
//   PPF 3.0: image type (56: 0 BIN, whose block lies at 0x9320; 1 GI, at
//     0x80A0), block check (57), undo data (58), unused (59), the 1024-byte
//     block when checked (60-1083), records after it.
//   A record: offset (4 bytes, 8 in PPF 3.0), length (1), its new bytes,
//   and in PPF 3.0 with undo data the bytes they replace. PPF 1.0 also
//   writes a run as a length of 0 followed by its byte and count.
//   Last, optionally: "@BEGIN_FILE_ID.DIZ", a text, "@END_FILE_ID.DIZ" and
//   the text's length (4 bytes, 2 in PPF 3.0), which is no record.
// A record that would reach past the patch's records, or an unknown
// header, is damage.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "platform/io.h"

namespace repack::ppf {

constexpr std::size_t kBlockSize = 1024;
constexpr std::uint64_t kBinBlockAt = 0x9320;
constexpr std::uint64_t kGiBlockAt = 0x80A0;

// What the patch says of the image it was made for.
struct Header {
  int version = 0;  // 1, 2 or 3
  std::string description;
  std::optional<std::uint32_t> imageSize;  // PPF 2.0
  std::optional<Bytes> block;              // the 1024 bytes at blockAt
  std::uint64_t blockAt = kBinBlockAt;
  bool undo = false;  // records carry the bytes they replace
};

// One record, found in the patch file; its bytes are read when needed.
struct Record {
  std::uint64_t offset = 0;  // image byte
  std::uint32_t length = 0;
  std::uint64_t dataAt = 0;  // patch byte of its new bytes (a run: of its byte)
  bool run = false;          // PPF 1.0: `length` copies of one byte
};

// Reads `length` image bytes at `offset` into `out`; false when the image
// ends first.
using ImageReader = std::function<bool(std::uint64_t offset, std::uint8_t* out, std::size_t length)>;

// A stretch of the image as the patch leaves it, from `offset` on, and,
// where the patch carries them, the bytes it expects there before (empty:
// it does not say).
struct Stretch {
  std::uint64_t offset = 0;
  Bytes after;
  Bytes before;
};

class Patch {
 public:
  // Whether the file starts as a PPF patch does.
  static bool looksLike(const Bytes& start);
  // Reads the header and finds every record; throws PatchDamage naming the byte.
  // The patch keeps the file to read the records' bytes from.
  static Patch read(FileHandle file);

  const Header& header() const { return header_; }
  // The end of the highest byte a record writes.
  std::uint64_t end() const { return end_; }
  // Whether a record writes any of the bytes [from, to).
  bool writesWithin(std::uint64_t from, std::uint64_t to) const;

  // Why the image is not the one the patch was made of, as far as its size
  // and block tell; nothing when they agree or the patch carries neither.
  std::optional<std::string> sourceMismatch(std::uint64_t imageLength, const ImageReader& image) const;

  // The stretches the patch writes, in increasing order and apart. With
  // `undo`, those its undo data writes back (after: the undo data, before:
  // the new bytes). Records over the same bytes act in the patch's order:
  // the last one's new bytes stay, and the first one's undo data is what
  // was there before. Throws PatchDamage for a record the patch file does not
  // hold whole.
  void forEachStretch(bool undo, const std::function<void(const Stretch&)>& visit) const;

 private:
  Patch(FileHandle file, Header header, std::vector<Record> records);
  // A record's new bytes, or with `undoData` the bytes it replaces.
  Bytes bytesOf(const Record& record, bool undoData) const;
  // The stretch of the records byOffset_[first, end), which overlap.
  Stretch stretchOf(std::size_t first, std::size_t end, bool undo) const;

  FileHandle file_;
  Header header_;
  std::vector<Record> records_;  // in the patch's order
  std::vector<std::size_t> byOffset_;  // record indices by offset, then order
  std::uint64_t end_ = 0;
};

}  // namespace repack::ppf
