#include "plan/bootinfo.h"

#include <algorithm>
#include <memory>

namespace repack::bootinfo {

namespace {

static_assert(kChunkSize % 4 == 0, "a word never straddles two chunks");

}  // namespace

BootFile fromSource(Source data) {
  const std::uint64_t length = data.length();
  return BootFile{length, [data = std::move(data)](std::uint64_t offset, std::size_t count) {
                    Bytes bytes(count);
                    data.read(offset, bytes.data(), count);
                    return bytes;
                  }};
}

std::uint32_t checksumOf(const BootFile& file) {
  std::uint32_t sum = 0;
  for (std::uint64_t at = kTableEnd; at < file.length; at += kChunkSize) {
    Bytes chunk = file.read(at, static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, file.length - at)));
    chunk.resize((chunk.size() + 3) / 4 * 4, 0);
    const ByteView words(chunk, at);
    for (std::size_t word = 0; word < words.size; word += 4) sum += words.le32(word);
  }
  return sum;
}

bool carriesTable(const BootFile& file, std::uint32_t pvdLba) {
  if (file.length < kTableEnd || file.length > 0xFFFFFFFFu) return false;
  const Bytes head = file.read(0, kChecksum + 4);
  const ByteView fields(head, 0);
  return fields.le32(kPvdLba) == pvdLba && fields.le32(kFileLength) == file.length &&
         fields.le32(kChecksum) == checksumOf(file);
}

std::optional<Table> tableToWrite(const BootFile& old, const BootFile& replacement, std::uint32_t pvdLba,
                                  std::uint32_t newLba) {
  if (replacement.length < kTableEnd || replacement.length > 0xFFFFFFFFu) return std::nullopt;
  if (!carriesTable(old, pvdLba) && !carriesTable(replacement, pvdLba)) return std::nullopt;
  return Table{pvdLba, newLba, static_cast<std::uint32_t>(replacement.length), checksumOf(replacement)};
}

Bytes bytesOf(const Table& table) {
  Bytes bytes(kTableSize, 0);
  putLe32(bytes.data() + kPvdLba - kTableAt, table.pvdLba);
  putLe32(bytes.data() + kFileLba - kTableAt, table.fileLba);
  putLe32(bytes.data() + kFileLength - kTableAt, table.fileLength);
  putLe32(bytes.data() + kChecksum - kTableAt, table.checksum);
  return bytes;
}

Source withTable(const Source& data, const Table& table) { return data.withBytesAt(kTableAt, bytesOf(table)); }

}  // namespace repack::bootinfo
