// Raw images of the layouts real discs come in: an audio track after the
// data track in one .bin, a Video CD's Form 2 track, one .bin per track,
// a record that claims sectors past the end, a cut-off rip, a Mode 0
// postgap, a .cue typed as the image, and files that are no image of
// 2352-byte sectors at all. Each case runs one command through the tool
// and is judged by readers we did not write (bchunk on the cue sheet,
// isoinfo, iso-read, cd-info); every refusal leaves each file as it was,
// and its dry run refuses with the same status and line.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "disc_fixtures.h"
#include "sector/cdsector.h"
#include "support.h"

namespace repack::test {
namespace {

constexpr std::size_t kRaw = cd::kRawSectorSize;

const TreeFiles& discTree() {
  static const TreeFiles files{
      {"A.DAT", patternBytes(5000, 1)},
      {"B.DAT", patternBytes(3000, 2)},
      {"CDDA.DA", patternBytes(4096, 3)},
  };
  return files;
}

// A plain ISO 9660 image of discTree(), its raw Mode 1 twin game.bin and
// the cue sheet game.cue of one data track, in a folder of their own.
struct Disc : fixtures::RawDisc {
  Disc() : fixtures::RawDisc(discTree(), cd::SectorMode::Mode1, true) {}

  void pointCddaAt(std::uint32_t lba) { pointRecordAt("CDDA.DA;1", lba); }

  std::string host(std::size_t size) const {
    const std::string path = dir / "host.dat";
    writeFile(path, patternBytes(size, 9));
    return path;
  }
};

Bytes audioSectors(std::size_t count) { return patternBytes(count * kRaw, 7); }

// Sectors of Mode 0, as an ECMA-130 postgap holds them: sync, header, zeros.
Bytes mode0Sectors(std::uint32_t firstLba, std::size_t count) {
  Bytes sectors(count * kRaw, 0);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* sector = sectors.data() + i * kRaw;
    std::fill(sector + 1, sector + 11, 0xFF);
    const auto address = cd::bcdAddress(static_cast<std::uint32_t>(firstLba + i));
    std::copy(address.begin(), address.end(), sector + cd::kHeaderAt);
  }
  return sectors;
}

// Empty Mode 1 sectors, as a postgap after the volume may hold them.
Bytes zeroMode1Sectors(std::uint64_t firstLba, std::size_t count) {
  Bytes sectors;
  const Bytes zeros(2048, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const cd::RawSector sector = cd::encodeSector(static_cast<std::uint32_t>(firstLba + i), cd::SectorMode::Mode1, {}, zeros.data());
    sectors.insert(sectors.end(), sector.begin(), sector.end());
  }
  return sectors;
}

std::string oneTrackCue(const std::string& bin) {
  return "FILE \"" + bin + "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
}

// game.cue with an audio track after the data track: in game.bin itself
// from `audioAt`, or in a file of its own.
std::string audioTrackCue(std::uint64_t audioAt) {
  return oneTrackCue("game.bin") + "  TRACK 02 AUDIO\n    INDEX 00 " + cueTime(audioAt) + "\n    INDEX 01 " +
         cueTime(audioAt + 150) + "\n";
}
const char kPerTrackCue[] =
    "FILE \"game.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
    "FILE \"track2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n";

// The files of a track as bchunk splits game.bin by `cue`: track01.iso,
// track02.cdr, ...
std::string bchunkSplit(const Disc& disc, const std::string& cue) {
  const std::string out = disc.dir / "split";
  std::filesystem::create_directories(out);
  runOk({"bchunk", disc.bin, cue, out + "/track"});
  return out;
}

std::string expectedRefusal(const std::string& reason) { return "error: " + reason; }

// The postgap after the volume is as it was, and the file reads back at
// `lba` with the host's `size` bytes.
void expectPostgapKept(const Disc& disc, const Bytes& postgap, const std::string& file, std::size_t size, std::uint64_t lba) {
  const Bytes image = readFile(disc.bin);
  EXPECT_TRUE(std::equal(postgap.begin(), postgap.end(), image.begin() + static_cast<std::ptrdiff_t>(disc.dataSectors * kRaw)));
  const std::string iso = bchunkSplit(disc, disc.cue) + "/track01.iso";
  EXPECT_TRUE(isoinfoExtract(iso, file, "") == patternBytes(size, 9));
  EXPECT_EQ(lbaOf(iso, file.substr(1)), lba);
}

struct LayoutCase {
  const char* name;
  std::function<void(Disc&)> make;
  std::function<std::vector<std::string>(Disc&)> command;  // after the tool's name
  int status;
  std::function<std::string(const Disc&)> line;  // the last line it prints
  // What outside readers see after a success.
  std::function<void(const Disc&, const RunResult&)> judge = {};
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> moveA(Disc& disc) { return {"put", disc.bin, "A.DAT", disc.host(30000)}; }
std::vector<std::string> inPlaceA(Disc& disc) { return {"put", disc.bin, "A.DAT", disc.host(4000)}; }

std::string trackAfterRefusal(const Disc& disc, const std::string& what, const std::string& hint = "") {
  return expectedRefusal(disc.bin + ": " + what +
                         " follows the data track in the same file; the data track cannot grow without moving it, so nothing can be appended" + hint);
}

// Every file of the folder but the host, as bytes.
std::vector<std::pair<std::string, Bytes>> folderFiles(const std::string& folder) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().filename() != "host.dat") files.emplace_back(entry.path(), readFile(entry.path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

const LayoutCase kCases[] = {
    {"AudioTrackInTheSameBinStopsAMove",
     [](Disc& d) { d.append(audioSectors(300)); writeFile(d.cue, audioTrackCue(d.dataSectors)); }, moveA, 6,
     [](const Disc& d) {
       return trackAfterRefusal(d, "track 2 (AUDIO) of " + d.cue + ", from raw sector " + std::to_string(d.dataSectors) + ",",
                                " (put --shift-tracks moves the audio tracks after it later to make room)");
     }},
    {"AudioTrackInTheSameBinKeepsInPlacePuts",
     [](Disc& d) { d.append(audioSectors(300)); writeFile(d.cue, audioTrackCue(d.dataSectors)); }, inPlaceA, 0,
     [](const Disc& d) { return d.bin + ": replaced A.DAT with " + d.dir / "host.dat" + " (4000 bytes)"; },
     [](const Disc& d, const RunResult&) {
       const std::string split = bchunkSplit(d, d.cue);
       EXPECT_TRUE(isoinfoExtract(split + "/track01.iso", "/A.DAT;1", "") == patternBytes(4000, 9));
       // bchunk writes an audio track from its INDEX 01 on, after the pregap.
       const Bytes audio = audioSectors(300);
       EXPECT_TRUE(readFile(split + "/track02.cdr") == Bytes(audio.begin() + 150 * kRaw, audio.end()));
     }},
    {"AudioAfterDataWithoutCueSheetStopsAMove",
     [](Disc& d) { d.append(audioSectors(300)); std::filesystem::remove(d.cue); }, moveA, 6,
     [](const Disc& d) { return trackAfterRefusal(d, "another track (raw sector " + std::to_string(d.dataSectors) + " is audio (no sync pattern))"); }},
    // get of a CD-DA entry, typed as the .bin or through the .cue, names the
    // .bin and says what the entry is.
    {"GetOfACddaEntrySaysItNamesAnAudioTrack",
     [](Disc& d) {
       d.pointCddaAt(static_cast<std::uint32_t>(d.dataSectors + 150));
       d.append(audioSectors(300));
       writeFile(d.cue, audioTrackCue(d.dataSectors));
     },
     [](Disc& d) { return std::vector<std::string>{"get", d.bin, "CDDA.DA", d.dir / "cdda.out"}; }, 1,
     [](const Disc& d) {
       return expectedRefusal(d.bin + ": cannot get /CDDA.DA: it names an audio track (a CD-DA entry), whose sectors hold no file data");
     }},
    {"DamageThroughTheCueNamesTheBin",
     [](Disc& d) { std::filesystem::resize_file(d.bin, (lbaOf(d.iso, "CDDA.DA;1") + 1) * kRaw); },
     [](Disc& d) { return std::vector<std::string>{"get", d.cue, "CDDA.DA", d.dir / "cdda.out"}; }, 3,
     [](const Disc& d) {
       const std::uint64_t record = findAll(readFile(d.iso), "CDDA.DA;1").front() - 33;
       return expectedRefusal(d.bin + ": the data of /CDDA.DA (its record at byte " + std::to_string(record) + ") lies past the end of the image");
     }},
    {"RecordInALaterTrackOfItsOwnFileStopsAMove",
     [](Disc& d) {
       d.pointCddaAt(static_cast<std::uint32_t>(d.dataSectors + 150));
       writeFile(d.dir / "track2.bin", audioSectors(300));
       writeFile(d.cue, kPerTrackCue);
     },
     moveA, 6,
     [](const Disc& d) {
       return expectedRefusal(d.bin + ": records claim 2 sectors past the end of its data track, in the later tracks " + d.cue +
                              " places in files of their own (/CDDA.DA in the primary tree); growing the data track would shift "
                              "those tracks on a burned disc, so nothing can be appended");
     }},
    {"PerTrackFilesLetTheDataTrackGrowAndSaySo",
     [](Disc& d) { writeFile(d.dir / "track2.bin", audioSectors(300)); writeFile(d.cue, kPerTrackCue); }, moveA, 0,
     [](const Disc& d) { return d.bin + ": replaced A.DAT with " + d.dir / "host.dat" + " (30000 bytes)"; },
     [](const Disc& d, const RunResult& result) {
       const std::string grown = std::to_string(readFile(d.bin).size() / kRaw - d.dataSectors);
       const std::string note = d.bin + ": its data track grows by " + grown + " sectors; on a disc burned from " + d.cue +
                                ", track 2 starts " + grown + " sectors later (the cue sheet is left as it is)";
       EXPECT_EQ(lines(result.out).at(1), note) << result.out;
       EXPECT_EQ(readFile(d.cue), Bytes(kPerTrackCue, kPerTrackCue + sizeof kPerTrackCue - 1));
       // bchunk splits one .bin: the data track's, by a sheet of its own.
       writeFile(d.dir / "data.cue", oneTrackCue("game.bin"));
       const std::string split = bchunkSplit(d, d.dir / "data.cue");
       EXPECT_TRUE(isoinfoExtract(split + "/track01.iso", "/A.DAT;1", "") == patternBytes(30000, 9));
       EXPECT_TRUE(readFile(d.dir / "track2.bin") == audioSectors(300));
     }},
    {"RecordPastTheEndRefusesToExtend",
     [](Disc& d) { d.pointCddaAt(static_cast<std::uint32_t>(d.dataSectors + 500)); }, moveA, 3,
     [](const Disc& d) {
       return expectedRefusal(d.bin + ": its records claim 2 sectors beyond its end at sector " + std::to_string(d.dataSectors) +
                              " (/CDDA.DA in the primary tree): the image looks cut short; a put that would extend it is refused");
     }},
    {"TruncatedImageRefusesToExtend",
     [](Disc& d) { std::filesystem::resize_file(d.bin, (lbaOf(d.iso, "CDDA.DA;1") + 1) * kRaw); }, moveA, 3,
     [](const Disc& d) {
       return expectedRefusal(d.bin + ": its records claim 1 sector beyond its end at sector " + std::to_string(lbaOf(d.iso, "CDDA.DA;1") + 1) +
                              " (/CDDA.DA in the primary tree): the image looks cut short; a put that would extend it is refused");
     }},
    {"TruncatedImageKeepsInPlacePuts",
     [](Disc& d) { std::filesystem::resize_file(d.bin, (lbaOf(d.iso, "CDDA.DA;1") + 1) * kRaw); }, inPlaceA, 0,
     [](const Disc& d) { return d.bin + ": replaced A.DAT with " + d.dir / "host.dat" + " (4000 bytes)"; },
     [](const Disc& d, const RunResult&) {
       EXPECT_TRUE(isoinfoExtract(bchunkSplit(d, d.cue) + "/track01.iso", "/A.DAT;1", "") == patternBytes(4000, 9));
     }},
    {"TruncatedImageStillRefusesTheCutFile",
     [](Disc& d) { std::filesystem::resize_file(d.bin, (lbaOf(d.iso, "CDDA.DA;1") + 1) * kRaw); },
     [](Disc& d) { return std::vector<std::string>{"get", d.bin, "CDDA.DA", d.dir / "cdda.out"}; }, 3,
     [](const Disc& d) {
       const std::uint64_t record = findAll(readFile(d.iso), "CDDA.DA;1").front() - 33;
       return expectedRefusal(d.bin + ": the data of /CDDA.DA (its record at byte " + std::to_string(record) + ") lies past the end of the image");
     }},
    {"Mode0PostgapIsSteppedOver",
     [](Disc& d) { d.append(mode0Sectors(static_cast<std::uint32_t>(d.dataSectors), 150)); }, moveA, 0,
     [](const Disc& d) { return d.bin + ": replaced A.DAT with " + d.dir / "host.dat" + " (30000 bytes)"; },
     [](const Disc& d, const RunResult&) {
       const Bytes image = readFile(d.bin);
       const Bytes postgap = mode0Sectors(static_cast<std::uint32_t>(d.dataSectors), 150);
       EXPECT_TRUE(std::equal(postgap.begin(), postgap.end(), image.begin() + static_cast<std::ptrdiff_t>(d.dataSectors * kRaw)));
       const std::string iso = bchunkSplit(d, d.cue) + "/track01.iso";
       EXPECT_TRUE(isoinfoExtract(iso, "/A.DAT;1", "") == patternBytes(30000, 9));
       const std::string listing = runOk({"isoinfo", "-l", "-i", iso});
       EXPECT_NE(listing.find("[    " + std::to_string(d.dataSectors + 150) + " "), std::string::npos) << listing;
     }},
    {"PostgapKeepsAFileThatGrowsInsideTheVolumeInPlace",
     [](Disc& d) { d.append(zeroMode1Sectors(d.dataSectors, 150)); },
     [](Disc& d) { return std::vector<std::string>{"put", d.bin, "CDDA.DA", d.host(6000)}; }, 0,
     [](const Disc& d) { return d.bin + ": replaced CDDA.DA with " + d.dir / "host.dat" + " (6000 bytes)"; },
     [](const Disc& d, const RunResult& result) {
       EXPECT_NE(result.out.find(": /CDDA.DA grows in place at LBA " + std::to_string(lbaOf(d.iso, "CDDA.DA;1"))), std::string::npos)
           << result.out;
       expectPostgapKept(d, zeroMode1Sectors(d.dataSectors, 150), "/CDDA.DA;1", 6000, lbaOf(d.iso, "CDDA.DA;1"));
     }},
    {"PostgapSendsAFileThatWouldGrowIntoItAfterIt",
     [](Disc& d) { d.append(zeroMode1Sectors(d.dataSectors, 150)); },
     [](Disc& d) { return std::vector<std::string>{"put", d.bin, "CDDA.DA", d.host(400000)}; }, 0,
     [](const Disc& d) { return d.bin + ": replaced CDDA.DA with " + d.dir / "host.dat" + " (400000 bytes)"; },
     [](const Disc& d, const RunResult&) {
       expectPostgapKept(d, zeroMode1Sectors(d.dataSectors, 150), "/CDDA.DA;1", 400000, d.dataSectors + 150);
     }},
    {"CueSheetAsTheImage",
     [](Disc&) {}, [](Disc& d) { return std::vector<std::string>{"put", d.cue, "A.DAT", d.host(4000)}; }, 0,
     [](const Disc& d) { return d.bin + ": replaced A.DAT with " + d.dir / "host.dat" + " (4000 bytes)"; },
     [](const Disc& d, const RunResult&) {
       const std::string sheet = oneTrackCue("game.bin");
       EXPECT_EQ(readFile(d.cue), Bytes(sheet.begin(), sheet.end()));
       EXPECT_EQ(run({tool(), "ls", "-R", d.cue}).out, run({tool(), "ls", "-R", d.bin}).out);
       EXPECT_TRUE(isoinfoExtract(bchunkSplit(d, d.cue) + "/track01.iso", "/A.DAT;1", "") == patternBytes(4000, 9));
     }},
    {"CueSheetNamingAnotherFolderIsRefused",
     [](Disc& d) { writeFile(d.cue, oneTrackCue("../game.bin")); }, [](Disc& d) { return std::vector<std::string>{"ls", d.cue}; }, 3,
     [](const Disc& d) { return expectedRefusal(d.cue + ": cue sheet names FILE \"../game.bin\", which is not a plain name of a file beside it"); }},
    {"CueSheetBesideTheBinIsJudgedToo",
     [](Disc& d) { writeFile(d.cue, oneTrackCue("/etc/passwd")); }, [](Disc& d) { return std::vector<std::string>{"ls", d.bin}; }, 3,
     [](const Disc& d) { return expectedRefusal(d.cue + ": cue sheet names FILE \"/etc/passwd\", which is not a plain name of a file beside it"); }},
    {"CueSheetNamingALinkIsRefused",
     [](Disc& d) { std::filesystem::create_symlink("game.bin", d.dir / "link.bin"); writeFile(d.cue, oneTrackCue("link.bin")); },
     [](Disc& d) { return std::vector<std::string>{"ls", d.cue}; }, 3,
     [](const Disc& d) {
       return expectedRefusal(d.cue + ": cue sheet names FILE \"link.bin\", which cannot be opened beside it (a link is never followed): "
                              "cannot open: too many levels of symbolic links");
     }},
    {"TwoCueSheetsNamingTheBinAreBothLeftUnused",
     [](Disc& d) {
       d.append(audioSectors(300));
       std::filesystem::rename(d.cue, d.dir / "one.cue");
       writeFile(d.dir / "two.cue", audioTrackCue(d.dataSectors));
     },
     [](Disc& d) { return std::vector<std::string>{"ls", d.bin}; }, 0,
     [](const Disc& d) { return "CDDA.DA\t" + std::to_string(lbaOf(d.iso, "CDDA.DA;1")) + "\t4096\t2\t"; },
     [](const Disc& d, const RunResult& listed) {
       EXPECT_EQ(lines(listed.out).front(), "warning: " + d.bin + ": the cue sheets one.cue and two.cue all name it; none is used, "
                                            "so the tracks after its data track are not known");
     }},
    {"SizeNotAWholeNumberOfSectors",
     [](Disc& d) { d.append(Bytes(1000, 0)); }, [](Disc& d) { return std::vector<std::string>{"ls", d.bin}; }, 3,
     [](const Disc& d) {
       return expectedRefusal(d.bin + ": is a raw image of 2352-byte sectors, but its size of " + std::to_string(d.dataSectors * kRaw + 1000) +
                              " bytes is not a whole number of them: 1000 bytes are left over");
     }},
    {"SectorsOf2448Bytes",
     [](Disc& d) {
       const Bytes image = readFile(d.bin);
       Bytes withSubchannel;
       for (std::size_t at = 0; at < image.size(); at += kRaw) {
         withSubchannel.insert(withSubchannel.end(), image.begin() + static_cast<std::ptrdiff_t>(at), image.begin() + static_cast<std::ptrdiff_t>(at + kRaw));
         withSubchannel.insert(withSubchannel.end(), 96, 0);
       }
       writeFile(d.bin, withSubchannel);
     },
     [](Disc& d) { return std::vector<std::string>{"ls", d.bin}; }, 3,
     [](const Disc& d) {
       return expectedRefusal(d.bin + ": holds raw sectors of 2448 bytes (2352 and 96 of subchannel data), which this tool does not read; "
                              "convert it to 2352-byte sectors first");
     }},
    {"SectorsOf2336Bytes",
     [](Disc& d) {
       fixtures::isoToRaw(d.iso, d.bin, d.cue, cd::SectorMode::Mode2Form1);
       const Bytes image = readFile(d.bin);
       Bytes withoutHeaders;
       for (std::size_t at = 0; at < image.size(); at += kRaw) {
         withoutHeaders.insert(withoutHeaders.end(), image.begin() + static_cast<std::ptrdiff_t>(at + 16), image.begin() + static_cast<std::ptrdiff_t>(at + kRaw));
       }
       writeFile(d.bin, withoutHeaders);
     },
     [](Disc& d) { return std::vector<std::string>{"ls", d.bin}; }, 3,
     [](const Disc& d) {
       return expectedRefusal(d.bin + ": holds Mode 2 sectors of 2336 bytes (without sync and header), which this tool does not read; "
                              "convert it to 2352-byte sectors first");
     }},
};

class RawLayoutCase : public ::testing::TestWithParam<LayoutCase> {};

// A refusal leaves every file of the folder as it was, and a put's dry
// run refuses with the same status and line.
void expectRefusedAlike(std::vector<std::string> argv, const RunResult& result,
                        const std::vector<std::pair<std::string, Bytes>>& before, const std::string& folder) {
  EXPECT_TRUE(folderFiles(folder) == before) << "a refusal changed a file";
  if (argv[1] != "put") return;
  argv.insert(argv.begin() + 2, "--dry-run");
  const RunResult dryRun = run(argv);
  EXPECT_EQ(dryRun.status, result.status) << dryRun.out;
  ASSERT_FALSE(lines(dryRun.out).empty());
  EXPECT_EQ(lines(dryRun.out).back(), lines(result.out).back());
}

TEST_P(RawLayoutCase, IsHandledAsItsLayoutAsks) {
  const LayoutCase& c = GetParam();
  Disc disc;
  c.make(disc);
  std::vector<std::string> argv = c.command(disc);
  argv.insert(argv.begin(), tool());
  const auto before = folderFiles(disc.dir.path());
  const RunResult result = run(argv);
  EXPECT_EQ(result.status, c.status) << result.out;
  ASSERT_FALSE(lines(result.out).empty());
  EXPECT_EQ(lines(result.out).back(), c.line(disc)) << result.out;
  if (c.judge) c.judge(disc, result);
  if (c.status != 0) expectRefusedAlike(argv, result, before, disc.dir.path());
}

INSTANTIATE_TEST_SUITE_P(, RawLayoutCase, ::testing::ValuesIn(kCases), [](const auto& info) { return std::string(info.param.name); });

// vcdimager's Video CD: track 1 Mode 2 Form 1 with the file system, track
// 2 Form 2 MPEG after it in the same .bin. A file that must move is
// refused, told by the cue sheet or, without one, by the sectors after
// the volume; a file that fits stays in place, and cd-info still sees the
// two tracks where they were.
class VideoCd : public ::testing::TestWithParam<bool> {};

TEST_P(VideoCd, ItsSecondTrackStopsAMove) {
  const bool withCue = GetParam();
  TempDir dir;
  writeFile(dir / "extra.dat", patternBytes(5000, 4));
  const std::string bin = fixtures::buildVideoCd(dir.path(), dir / "extra.dat", "EXTRA.DAT");
  const std::string cue = dir / "videocd.cue";
  const std::string tracks = runOk({"cd-info", "--no-device-info", "--no-disc-mode", "-q", "--cue-file", cue});
  if (!withCue) std::filesystem::rename(cue, dir / "kept.txt");
  std::filesystem::remove_all(dir / "video.mpg");
  writeFile(dir / "host.dat", patternBytes(30000, 5));
  const std::vector<std::string> argv{tool(), "put", bin, "EXTRA.DAT", dir / "host.dat"};
  const auto before = folderFiles(dir.path());

  const RunResult moved = run(argv);
  EXPECT_EQ(moved.status, 6) << moved.out;
  const std::string what = withCue ? "track 2 (MODE2/2352) of " + cue + ", from raw sector 300,"
                                   : "another track (raw sector 300 is Mode 2 Form 2 (audio or video))";
  EXPECT_EQ(lines(moved.out).back(), "error: " + bin + ": " + what +
                                         " follows the data track in the same file; the data track cannot grow without moving it, "
                                         "so nothing can be appended");
  expectRefusedAlike(argv, moved, before, dir.path());

  writeFile(dir / "host.dat", patternBytes(4000, 6));
  ASSERT_EQ(run(argv).status, 0);
  if (!withCue) std::filesystem::rename(dir / "kept.txt", cue);
  // bchunk's -r keeps Mode 2 sectors whole; the data track's user data
  // is at byte 24 of each.
  runOk({"bchunk", "-r", bin, cue, dir / "track"});
  const Bytes track = readFile(dir / "track01.iso");
  Bytes data;
  for (std::size_t at = 0; at + kRaw <= track.size(); at += kRaw) data.insert(data.end(), track.begin() + at + 24, track.begin() + at + 24 + 2048);
  writeFile(dir / "track01.plain", data);
  EXPECT_TRUE(isoinfoExtract(dir / "track01.plain", "/EXTRA.DAT;1", "") == patternBytes(4000, 6));
  EXPECT_EQ(runOk({"cd-info", "--no-device-info", "--no-disc-mode", "-q", "--cue-file", cue}), tracks);
}

INSTANTIATE_TEST_SUITE_P(, VideoCd, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "WithCueSheet" : "WithoutCueSheet"); });

// On a raw image the dry run names .bin bytes: where each change's data
// starts, in which run of sectors, and the end marks it sets and clears;
// the real put then changes those very bytes.
TEST(RawDryRun, NamesTheBinBytesThatTheRealPutChanges) {
  TempDir dir;
  writeFile(dir / "extra.dat", patternBytes(5000, 4));
  const std::string bin = fixtures::buildVideoCd(dir.path(), dir / "extra.dat", "EXTRA.DAT");
  writeFile(dir / "host.dat", patternBytes(1000, 5));
  const RunResult planned = run({tool(), "put", "--dry-run", bin, "EXTRA.DAT", dir / "host.dat"});
  ASSERT_EQ(planned.status, 0) << planned.out;
  const Bytes before = readFile(bin);

  const std::regex dataLine(": would write 6144 bytes in raw sectors ([0-9]+) to ([0-9]+) \\(at byte ([0-9]+), then at byte 24 of each "
                            "sector\\), with new EDC and ECC: data of /EXTRA.DAT, 1000 bytes zero-padded to 3 sectors$");
  const std::regex markLine(": would (set|clear) the end-of-record and end-of-file bits of raw sector ([0-9]+) \\(subheader bytes "
                            "([0-9]+) and ([0-9]+)\\)$");
  std::smatch match;
  std::uint64_t first = 0, dataAt = 0;
  std::vector<std::pair<std::string, std::uint64_t>> marks;  // set or clear, subheader byte
  for (const std::string& line : lines(planned.out)) {
    if (std::regex_search(line, match, dataLine)) {
      first = std::stoull(match[1]);
      EXPECT_EQ(std::stoull(match[2]), first + 2);
      dataAt = std::stoull(match[3]);
    } else if (std::regex_search(line, match, markLine)) {
      EXPECT_EQ(std::stoull(match[4]), std::stoull(match[3]) + 4);
      EXPECT_EQ(std::stoull(match[3]), std::stoull(match[2]) * kRaw + cd::kSubmodeAt);
      marks.emplace_back(match[1], std::stoull(match[3]));
    }
  }
  ASSERT_NE(first, 0u) << planned.out;
  EXPECT_EQ(dataAt, first * kRaw + 24);
  ASSERT_EQ(marks, (std::vector<std::pair<std::string, std::uint64_t>>{{"set", first * kRaw + cd::kSubmodeAt},
                                                                        {"clear", (first + 2) * kRaw + cd::kSubmodeAt}}))
      << planned.out;

  ASSERT_EQ(run({tool(), "put", bin, "EXTRA.DAT", dir / "host.dat"}).status, 0);
  const Bytes after = readFile(bin);
  const Bytes host = patternBytes(1000, 5);
  EXPECT_TRUE(std::equal(host.begin(), host.end(), after.begin() + static_cast<std::ptrdiff_t>(dataAt)));
  constexpr std::uint8_t kEnd = cd::kSubmodeEndOfRecord | cd::kSubmodeEndOfFile;
  for (const auto& [what, at] : marks) {
    for (std::uint64_t copy : {at, at + 4}) {
      // vcdimager marks a file's end with the end-of-file bit alone.
      EXPECT_EQ((before[copy] & kEnd) != 0, what == "clear") << copy;
      EXPECT_EQ(after[copy] & kEnd, what == "set" ? kEnd : 0) << copy;
    }
  }
}

// A put through the .cue and a command through the .bin exclude each
// other: the lock is the .bin's.
TEST(CueSheetImage, ShareItsLockWithTheBin) {
  Disc disc;
  RunOptions pause;
  pause.environment.push_back({"REPACK_TEST_PAUSE_AFTER", "0"});
  Background put({killableTool(), "put", disc.cue, "A.DAT", disc.host(4000)}, pause);
  ASSERT_TRUE(put.waitForLine("paused")) << put.finish().out;
  const RunResult listed = run({tool(), "ls", disc.bin});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out, "error: " + disc.bin + ": another repack command is working on this image\n");
  EXPECT_EQ(put.finish().status, 0);
}

// Whatever name a put came through, the .bin holds the lock and the
// journal: a put through the .cue cut short is rolled back by a command on
// the .bin.
TEST(CueSheetImage, ShareItsJournalWithTheBin) {
  Disc disc;
  const Bytes original = readFile(disc.bin);
  RunOptions stop;
  stop.environment.push_back({"REPACK_TEST_STOP_AFTER", "12000"});
  ASSERT_EQ(run({killableTool(), "put", disc.cue, "A.DAT", disc.host(4000)}, stop).status, 99);
  ASSERT_TRUE(readFile(disc.bin) != original);
  EXPECT_TRUE(exists(disc.bin + ".repack-journal"));
  EXPECT_FALSE(exists(disc.cue + ".repack-journal"));

  // A dry run rolls nothing back: it says that the next command will.
  const RunResult dryRun = run({tool(), "put", "--dry-run", disc.cue, "A.DAT", disc.host(4000)});
  EXPECT_EQ(dryRun.status, 8);
  EXPECT_EQ(dryRun.out, "error: " + disc.bin + ": an interrupted put left its journal " + disc.bin +
                            ".repack-journal; a dry run leaves it alone; the next repack command that is not a dry run will "
                            "roll the put back, or complete it if its check had passed\n");
  EXPECT_TRUE(exists(disc.bin + ".repack-journal"));

  const RunResult next = run({tool(), "ls", disc.bin});
  ASSERT_EQ(next.status, 0) << next.out;
  EXPECT_EQ(lines(next.out).front().rfind(disc.bin + ": rolled back a put that was interrupted", 0), 0u) << next.out;
  EXPECT_TRUE(readFile(disc.bin) == original);
}

}  // namespace
}  // namespace repack::test
