// Hybrid images for USB sticks carry an MBR, often a GPT too, in the system
// area. Booted as a hard disk, an isohybrid or GRUB2 MBR loads the El
// Torito boot image from an address patched into the MBR, and the
// partition that starts at sector 0 covers the ISO 9660 file system. A put
// that moves a file or grows the image keeps these right.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plan/plan.h"
#include "sector/image.h"

namespace repack {

class SystemAreaTables {
 public:
  // `head` holds the image's first sectors (at least the first 2048 bytes);
  // a GPT's partition array is read from the image. A table that does not
  // check out (a bad signature or CRC) is taken as no table.
  static SystemAreaTables read(const Image& image, ByteView head);

  // Whether the system area holds any partition (hybrid images for USB boot).
  bool hasPartitions() const { return !mbrEntries_.empty() || gpt_ || unreadGpt_; }
  // The first sector of an MBR partition that holds a file system of its
  // own (xorriso -partition_offset: a second superblock and tree, with
  // addresses counted from the partition's start), or nothing.
  std::optional<std::uint64_t> partitionWithOwnTree(const Image& image) const;

  // When `from`'s data moves to `to` and the image grows from `oldSectors`
  // to `newSectors`: the MBR's boot image address follows it, the partition
  // from sector 0 grows to the new end, the backup GPT moves there, and one
  // line for each says so. Other partitions are left alone, and a warning
  // says that they do not cover the moved file.
  void planMove(Plan& plan, const Image& image, std::uint32_t from, std::uint32_t to, std::uint64_t oldSectors,
                std::uint64_t newSectors) const;

 private:
  struct MbrEntry {
    std::size_t at = 0;  // byte of the entry in the MBR
    std::uint32_t start = 0;
    std::uint32_t blocks = 0;
  };
  struct Gpt {
    Bytes header;   // the primary header's 512 bytes
    Bytes entries;  // the partition array
    std::uint64_t alternate = 0;
  };

  void planBootAddress(Plan& plan, const Image& image, std::uint32_t from, std::uint32_t to) const;
  bool growsFromZero(const MbrEntry& entry) const;
  bool hasOtherGptPartitions() const;
  bool planMbrGrowth(Plan& plan, std::uint64_t blocksAdded) const;
  bool planGptGrowth(Plan& plan, const Image& image, std::uint64_t newBlocks) const;

  Bytes mbr_;  // empty: none
  std::vector<MbrEntry> mbrEntries_;
  std::optional<Gpt> gpt_;
  bool unreadGpt_ = false;  // a GPT signature whose header or array does not check out
};

}  // namespace repack
