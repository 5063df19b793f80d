// Helpers for the UDF and raw-sector tests: the logical sectors of a plain
// image for the UDF reader, turning a 2048-byte image into a raw 2352-byte
// one with its cue sheet, and a stream for vcdimager to build a Video CD.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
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

// Submodes of PlayStation discs' real-time sectors: STR video (Form 1)
// and XA audio (Form 2).
constexpr std::uint8_t kVideoSubmode = cd::kSubmodeData | 0x40;
constexpr std::uint8_t kAudioSubmode = cd::kSubmodeForm2 | 0x04 | 0x40;

// One sector after its header: subheader twice, then data (2048 bytes for
// Form 1, 2324 for Form 2) that differs with the seed; EDC and ECC are left
// for the sector coder.
std::vector<std::uint8_t> xaSector(std::uint8_t file, std::uint8_t channel, std::uint8_t submode, unsigned seed);
// Sectors as the disc stores them after the header, EDC (and ECC) computed.
std::vector<std::uint8_t> completed(const std::vector<std::uint8_t>& xa);
// An interleaved STR: seven Form 1 video sectors, then one Form 2 audio
// sector, the last one marking the end of the file.
std::vector<std::uint8_t> movieSectors(std::uint64_t count, unsigned seed);
// XA voice in four channels, every fifth sector with an EDC of 0, as some
// discs have it.
std::vector<std::uint8_t> voiceSectors(std::uint64_t count, unsigned seed);

// The ranges of raw sectors [first, end) where two images differ.
std::vector<std::pair<std::uint64_t, std::uint64_t>> changedSectors(const std::vector<std::uint8_t>& before,
                                                                   const std::vector<std::uint8_t>& after);
// Every sector the tool writes must be one a reader takes: Form 1 intact,
// Form 2 with an EDC that matches or is 0 (a test failure otherwise).
void expectSectorsIntact(const std::vector<std::uint8_t>& image, std::uint64_t lba, std::uint64_t count);

// A few seconds of MPEG-1 system stream, packed in 2324-byte packs as a
// Video CD wants them: just enough for vcdimager, which then writes raw
// Mode 2 sectors of both forms with its own EDC and ECC code.
std::vector<std::uint8_t> minimalVideoCdStream();

// Builds folder/videocd.bin and folder/videocd.cue with vcdimager from that
// stream, plus one file system file `extraName` holding `extraSource` when
// given; returns the .bin's path. Each of `sequences` plays the stream from
// a track of its own (MPEGAV/AVSEQ01.DAT in track 2, and so on).
std::string buildVideoCd(const std::string& folder, const std::string& extraSource = "",
                         const std::string& extraName = "", unsigned sequences = 1);

}  // namespace repack::fixtures
