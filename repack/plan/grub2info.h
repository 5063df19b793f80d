// GRUB2's El Torito image, mastered with xorriso --grub2-boot-info, records
// its own address inside itself: booted as a hard disk through a GRUB2
// MBR, its first stage loads the rest from there. A boot image that moves
// or is replaced gets the address of its new place.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "plan/bootinfo.h"

namespace repack::grub2 {

// le64: the boot image's 2048-byte sector * 4 (in 512-byte blocks), + 5.
constexpr std::size_t kBootInfoAt = 2548;
constexpr std::size_t kBootInfoSize = 8;

// The bytes to write at kBootInfoAt into the new data of a boot image at
// `newLba`, when the file it replaces, at `oldLba`, recorded its own
// address there and the new data is long enough to hold it.
std::optional<Bytes> bootInfoToWrite(const bootinfo::BootFile& old, std::uint32_t oldLba, std::uint64_t newLength,
                                     std::uint32_t newLba);

}  // namespace repack::grub2
