// The boot information table that mkisofs-style mastering (-boot-info-table)
// patches into a no-emulation boot image at byte 8. Boot loaders such as
// ISOLINUX load the rest of themselves from the place and length it names,
// so a boot image that moves or changes must get a table for its new place
// and content.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/bytes.h"
#include "base/edit.h"

namespace repack::bootinfo {

// Byte positions inside the boot file; every field is a le32.
constexpr std::size_t kTableAt = 8;
constexpr std::size_t kPvdLba = 8;       // sector of the primary volume descriptor
constexpr std::size_t kFileLba = 12;     // sector of the boot file itself
constexpr std::size_t kFileLength = 16;  // its length in bytes
constexpr std::size_t kChecksum = 20;    // sum of its le32 words from byte 64 on
constexpr std::size_t kTableEnd = 64;    // bytes 24 to 63 are reserved, written as zeros
constexpr std::size_t kTableSize = kTableEnd - kTableAt;

struct Table {
  std::uint32_t pvdLba = 0;
  std::uint32_t fileLba = 0;
  std::uint32_t fileLength = 0;
  std::uint32_t checksum = 0;
  bool operator==(const Table& other) const {
    return pvdLba == other.pvdLba && fileLba == other.fileLba && fileLength == other.fileLength &&
           checksum == other.checksum;
  }
};

// `length` bytes of a file from byte `offset` on, wherever the file lies
// (the image, the host file, memory).
using ReadAt = std::function<Bytes(std::uint64_t offset, std::size_t length)>;

struct BootFile {
  std::uint64_t length = 0;
  ReadAt read;
};

// New data, as a put reads it.
BootFile fromSource(Source data);

// The sum of the file's le32 words from byte 64 on, a last partial word
// padded with zeros, read a chunk at a time.
std::uint32_t checksumOf(const BootFile& file);

// Whether the file carries a table for its own content at byte 8: one that
// names this primary volume descriptor and the file's length and checksum,
// whatever place it names. The reserved bytes are not looked at: syslinux
// ships its loaders with them filled with 0xDEADBEEF.
bool carriesTable(const BootFile& file, std::uint32_t pvdLba);

// The table to write into a boot image's new data at `newLba`, when the
// file it replaces carried one or the new data carries one, and the new
// data is long enough to hold it; else nothing, and the data stays as given.
std::optional<Table> tableToWrite(const BootFile& old, const BootFile& replacement, std::uint32_t pvdLba,
                                  std::uint32_t newLba);

// The 56 bytes that go at byte 8.
Bytes bytesOf(const Table& table);

// The data with the table laid over its bytes 8 to 63, as a put leaves it.
Source withTable(const Source& data, const Table& table);

}  // namespace repack::bootinfo
