// The discs the tests share: a plain image mastered from a tree of files,
// a raw .bin with its cue sheet made from one, and a UDF bridge image; and
// helpers for the UDF and raw-sector tests: the logical sectors of a plain
// image for the UDF reader, turning a 2048-byte image into a raw 2352-byte
// one with its cue sheet, and a stream for vcdimager to build a Video CD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fs/udf.h"
#include "sector/cdsector.h"
#include "support.h"

namespace repack::fixtures {

enum class Maker { Genisoimage, Xorriso };

// A plain image mastered from `files` in a folder of its own, and the
// image's bytes as made.
struct Disc {
  test::TempDir dir;
  std::string image = dir / "disc.iso";
  std::string journal = image + ".repack-journal";
  test::TreeFiles files;
  test::Bytes original;

  // `options` go to genisoimage, or are xorriso's commands; each of
  // `hardLinks` (link, target) becomes a hard link to the target first.
  Disc(test::TreeFiles tree, const std::vector<std::string>& options, Maker maker = Maker::Genisoimage,
       const std::vector<std::pair<std::string, std::string>>& hardLinks = {});

  const test::Bytes& content(const std::string& name) const;
  // The tree as it should read after each file of `changed` got its bytes.
  test::TreeFiles with(const test::TreeFiles& changed) const;
  // Writes `bytes` as a host file of that name beside the image.
  std::string host(const test::Bytes& bytes, const std::string& name = "host.bin") const;
};

// Two files, DATA/LOGO.INT of 6000 bytes and README.TXT of 40, as the
// journal's and the faults' tests put into them.
const test::TreeFiles& twoFiles();

// game.bin of raw sectors in `mode` (and game.cue naming it as one data
// track, when kept) made from game.iso, mastered from `tree`.
struct RawDisc {
  test::TempDir dir;
  std::string iso = dir / "game.iso";
  std::string bin = dir / "game.bin";
  std::string cue = dir / "game.cue";
  std::uint64_t dataSectors = 0;  // of game.bin as made

  RawDisc(const test::TreeFiles& tree, cd::SectorMode mode, bool keepCue);

  // game.bin (and game.cue) anew from game.iso.
  void remake();
  // Points the record of `recordName` (as "CDDA.DA;1") at `lba`, as PS1
  // discs point records at the CD-DA tracks after the data track.
  void pointRecordAt(const std::string& recordName, std::uint32_t lba);
  // Writes `bytes` into game.iso at `from` bytes after the one place that
  // holds `name`, then remakes game.bin.
  void patchIso(const std::string& name, std::ptrdiff_t from, const test::Bytes& bytes);
  void append(const test::Bytes& sectors) const;

 private:
  cd::SectorMode mode_;
  bool keepCue_;
};

// A UDF bridge image (genisoimage -udf -R -J), and its raw twin in `rawMode`.
const test::TreeFiles& bridgeTree();
struct BridgeDisc {
  test::TempDir dir;
  std::string iso = dir / "disc.iso";
  std::string bin = dir / "disc.bin";
  std::string cue = dir / "disc.cue";

  explicit BridgeDisc(std::optional<cd::SectorMode> rawMode = std::nullopt);
};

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
