// Helpers for the UDF and raw-sector tests: the logical sectors of a plain
// image for the UDF reader, turning a 2048-byte image into a raw 2352-byte
// one with its cue sheet, and a stream for vcdimager to build a Video CD.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/udf.h"
#include "sector/cdsector.h"

namespace repack::fixtures {

// Logical sectors of a plain 2048-byte image file.
udf::SectorSource plainImageSource(const std::string& image);

// Writes `bin` with every 2048-byte sector of `iso` as a raw sector of this
// mode, and `cue` naming it as one data track.
void isoToRaw(const std::string& iso, const std::string& bin, const std::string& cue,
              cd::SectorMode mode);

// `count` raw Mode 2 Form 2 sectors from `firstLba` on, as PlayStation
// mastering fills a data track's postgap: subheader 00 00 20 00 (twice),
// zero data, the EDC computed.
std::vector<std::uint8_t> emptyForm2Sectors(std::uint64_t firstLba, std::size_t count);

// A few seconds of MPEG-1 system stream, packed in 2324-byte packs as a
// Video CD wants them: just enough for vcdimager, which then writes raw
// Mode 2 sectors of both forms with its own EDC and ECC code.
std::vector<std::uint8_t> minimalVideoCdStream();

// Builds folder/videocd.bin and folder/videocd.cue with vcdimager from that
// stream, plus one file system file `extraName` holding `extraSource` when
// given; returns the .bin's path.
std::string buildVideoCd(const std::string& folder, const std::string& extraSource = "",
                         const std::string& extraName = "");

}  // namespace repack::fixtures
