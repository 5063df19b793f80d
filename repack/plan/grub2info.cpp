#include "plan/grub2info.h"

namespace repack::grub2 {
namespace {

std::uint64_t addressOf(std::uint32_t lba) { return std::uint64_t{lba} * 4 + 5; }

}  // namespace

std::optional<Bytes> bootInfoToWrite(const bootinfo::BootFile& old, std::uint32_t oldLba, std::uint64_t newLength,
                                     std::uint32_t newLba) {
  if (old.length < kBootInfoAt + kBootInfoSize || newLength < kBootInfoAt + kBootInfoSize) return std::nullopt;
  const Bytes recorded = old.read(kBootInfoAt, kBootInfoSize);
  if (ByteView(recorded, kBootInfoAt).le64(0) != addressOf(oldLba)) return std::nullopt;
  Bytes bytes(kBootInfoSize);
  putLe64(bytes.data(), addressOf(newLba));
  return bytes;
}

}  // namespace repack::grub2
