// Reading the Apple structures a hybrid image may carry in its system
// area: an HFS or HFS+ volume (genisoimage -hfs, xorriso -hfsplus) or an
// Apple partition map naming one. Their catalogs cover the same data as
// ISO 9660 and would go stale after a put.
#pragma once

#include "base/bytes.h"

namespace repack::apple {

// HFS master directory block / HFS+ volume header (Inside Macintosh:
// Files 2-60; Technical Note TN1150), both at byte 1024 of the volume.
constexpr std::size_t kVolumeHeaderAt = 1024;
// Driver descriptor record, block 0 (Inside Macintosh: Devices 3-25).
constexpr std::size_t kDriverSignatureAt = 0;  // "ER"
constexpr std::size_t kDriverBlockSizeAt = 2;  // be16
// Partition map entry, one per block from block 1 on.
constexpr std::size_t kEntrySignatureAt = 0;  // "PM"
constexpr std::size_t kEntryTypeAt = 48;      // pmParType, 32 bytes

// Whether `systemArea` (the image's first bytes, read through the
// bounds-checked view) holds an HFS or HFS+ volume or a partition map with
// an HFS partition.
bool carriesAppleFileSystem(ByteView systemArea);

}  // namespace repack::apple
