// The sectors a put of raw Mode 2 sectors (CD-ROM XA audio, STR video)
// writes over a file's allocation: the new ones as given, then, when they
// are fewer than the file owns, empty Form 2 sectors up to its end.
#pragma once

#include <cstdint>

#include "base/edit.h"
#include "sector/image.h"

namespace repack {

// The end-of-record and end-of-file bits of the sector's submode, as the
// file's last sector carries them.
std::uint8_t endMarksOf(const std::uint8_t* xaSector);

struct WholeSectorFile {
  Source given;               // count sectors of cd::kXaSectorSize bytes
  std::uint64_t count = 0;
  std::uint8_t endMarks = 0;  // set on the last given sector, as the old last sector had them
};

// The given sectors with the end marks set on the last: what the file's
// sectors hold after the put.
Source markedSectors(const WholeSectorFile& file);

// The marked sectors followed by `paddingCount` empty Form 2 sectors that
// replace the image's sectors from `paddingFirst` on, each with the file
// and channel numbers of the sector it replaces and its EDC. The image is
// read for those numbers when the bytes are asked for: it must stay open.
Source sectorsOverAllocation(const Image& image, const WholeSectorFile& file, std::uint64_t paddingFirst,
                             std::uint64_t paddingCount);

// `count` empty Form 2 sectors (subheader 00 00 20 00), as a track's
// postgap holds them.
Source emptyForm2Sectors(std::uint64_t count);

}  // namespace repack
