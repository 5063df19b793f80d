// put --shift-tracks: a data track that grows past the audio tracks after
// it in one .bin. The audio must come out of bchunk byte for byte as
// before, cd-info must place the tracks where the rewritten cue sheet
// says, and a crash at any point must leave the .bin and the .cue as they
// were, or both as the finished put leaves them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "disc_fixtures.h"
#include "sector/cdsector.h"
#include "support.h"

namespace repack::test {
namespace {

constexpr std::uint64_t kRaw = cd::kRawSectorSize;
constexpr std::uint64_t kTrack2Sectors = 300;  // 150 of them its pregap, in the file (INDEX 00)
constexpr std::uint64_t kTrack3Sectors = 200;

std::string msf(std::uint64_t frames) {
  char text[9];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(frames / 75 / 60),
                static_cast<unsigned>(frames / 75 % 60), static_cast<unsigned>(frames % 75));
  return text;
}

// Its cue sheet with the audio tracks starting at `audio`.
std::string cueSheet(std::uint64_t audio) {
  return "REM GENRE Game\r\nREM COMMENT \"kept as written\"\r\nFILE \"game.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n"
         "    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    INDEX 00 " + msf(audio) + "\r\n    INDEX 01 " + msf(audio + 150) +
         "\r\n  TRACK 03 AUDIO\r\n    PREGAP 00:02:00\r\n    INDEX 01 " + msf(audio + kTrack2Sectors) + "\r\n";
}

// A Mode 2 data track of genisoimage's making, then two audio tracks in
// the same .bin, as PlayStation discs lay them out.
struct AudioDisc {
  TempDir dir;
  std::string iso = dir / "game.iso";
  std::string bin = dir / "game.bin";
  std::string cue = dir / "game.cue";
  std::uint64_t dataSectors = 0;
  Bytes track2 = patternBytes(kTrack2Sectors * kRaw, 21);
  Bytes track3 = patternBytes(kTrack3Sectors * kRaw, 22);

  AudioDisc() {
    makeTree(dir / "tree", {{"FONT.BIN", patternBytes(5000, 1)}, {"SCRIPT.BIN", patternBytes(3000, 2)}});
    genisoimage(iso, dir / "tree", {});
    fixtures::isoToRaw(iso, bin, dir / "data.cue", cd::SectorMode::Mode2Form1);
    Bytes image = readFile(bin);
    dataSectors = image.size() / kRaw;
    image.insert(image.end(), track2.begin(), track2.end());
    image.insert(image.end(), track3.begin(), track3.end());
    writeFile(bin, image);
    std::filesystem::remove(dir / "data.cue");
    writeFile(cue, cueSheet(dataSectors));
  }

  RunResult put(const std::string& path, std::size_t size, const std::vector<std::string>& options,
                const RunOptions& runOptions = {}, const std::string& program = tool()) const {
    writeFile(dir / "host.dat", patternBytes(size, 9));
    std::vector<std::string> argv{program, "put"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {bin, path, dir / "host.dat"});
    return run(argv, runOptions);
  }
};

// Track number -> its bytes as bchunk cuts them (from INDEX 01 on): the
// data track whole with -r, else as 2048-byte sectors.
std::map<int, Bytes> bchunkTracks(const std::string& bin, const std::string& cue, const std::string& folder, bool whole = true) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::vector<std::string> argv{"bchunk"};
  if (whole) argv.push_back("-r");
  argv.insert(argv.end(), {bin, cue, folder + "/t"});
  runOk(argv);
  std::map<int, Bytes> tracks;
  for (int number = 1; number <= 3; ++number) {
    const std::string base = folder + "/t0" + std::to_string(number);
    tracks[number] = readFile(exists(base + ".iso") ? base + ".iso" : base + ".cdr");
  }
  return tracks;
}

// Track number -> its LSN, from cd-info's track list of the cue sheet.
std::map<int, std::uint64_t> cdInfoTracks(const std::string& cue) {
  std::map<int, std::uint64_t> tracks;
  for (const std::string& line : lines(runOk({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", cue}))) {
    unsigned number = 0, minute = 0, second = 0, frame = 0;
    unsigned long long lsn = 0;
    if (std::sscanf(line.c_str(), " %u: %u:%u:%u %llu", &number, &minute, &second, &frame, &lsn) == 5 && number < 100) {
      tracks[static_cast<int>(number)] = lsn;
    }
  }
  return tracks;
}

TEST(ShiftTracks, ADataTrackGrowsPastTwoAudioTracksThatKeepTheirBytes) {
  AudioDisc disc;
  const std::map<int, Bytes> before = bchunkTracks(disc.bin, disc.cue, disc.dir / "before");
  const std::map<int, std::uint64_t> placed = cdInfoTracks(disc.cue);
  ASSERT_EQ(placed.size(), 3u);
  const RunResult put = disc.put("FONT.BIN", 20000, {"--shift-tracks"});
  ASSERT_EQ(put.status, 0) << put.out;
  // 10 sectors of data and the tail padding after them.
  const std::uint64_t shift = 10 + 150;
  EXPECT_NE(put.out.find(disc.bin + ": moved tracks 2 to 3 " + std::to_string(shift) + " sectors later; " + disc.cue +
                         " names their new places\n"),
            std::string::npos)
      << put.out;
  EXPECT_EQ(readFile(disc.bin).size(), (disc.dataSectors + shift + kTrack2Sectors + kTrack3Sectors) * kRaw);

  const std::map<int, Bytes> after = bchunkTracks(disc.bin, disc.cue, disc.dir / "after");
  EXPECT_TRUE(after.at(2) == before.at(2));
  EXPECT_TRUE(after.at(3) == before.at(3));
  const Bytes image = readFile(disc.bin);
  const auto audio = image.begin() + static_cast<std::ptrdiff_t>((disc.dataSectors + shift) * kRaw);
  EXPECT_TRUE(std::equal(disc.track2.begin(), disc.track2.end(), audio)) << "track 2 with its pregap";
  EXPECT_TRUE(std::equal(disc.track3.begin(), disc.track3.end(), audio + static_cast<std::ptrdiff_t>(disc.track2.size())));

  // Only the INDEX times of the moved tracks changed, the rest byte for byte.
  const Bytes sheet = readFile(disc.cue);
  EXPECT_EQ(std::string(sheet.begin(), sheet.end()), cueSheet(disc.dataSectors + shift));
  const std::map<int, std::uint64_t> moved = cdInfoTracks(disc.cue);
  EXPECT_EQ(moved.at(1), placed.at(1));
  EXPECT_EQ(moved.at(2), placed.at(2) + shift);
  EXPECT_EQ(moved.at(3), placed.at(3) + shift);

  // The data track bchunk cuts holds the file where its record says.
  bchunkTracks(disc.bin, disc.cue, disc.dir / "data", false);
  const std::string data = disc.dir / "data/t01.iso";
  EXPECT_EQ(isoinfoExtract(data, "/FONT.BIN;1", ""), patternBytes(20000, 9));
  EXPECT_EQ(isoinfoExtract(data, "/SCRIPT.BIN;1", ""), patternBytes(3000, 2));
  EXPECT_EQ(lbaOf(data, "FONT.BIN;1"), disc.dataSectors);
  EXPECT_FALSE(exists(disc.bin + ".repack-journal.cue"));
}

TEST(ShiftTracks, ADryRunSaysWhatMovesAndTheSpaceItNeedsAndWritesNothing) {
  AudioDisc disc;
  const Bytes bin = readFile(disc.bin), cue = readFile(disc.cue);
  const RunResult dry = disc.put("FONT.BIN", 20000, {"--shift-tracks", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.out;
  const std::uint64_t audioBytes = (kTrack2Sectors + kTrack3Sectors) * kRaw;
  EXPECT_NE(dry.out.find(disc.bin + ": would move tracks 2 to 3 160 sectors later and rewrite their INDEX times in " + disc.cue +
                         "; the put needs "),
            std::string::npos)
      << dry.out;
  const std::size_t at = dry.out.find("; the put needs ") + 16;
  EXPECT_GT(std::stoull(dry.out.substr(at)), audioBytes) << "the journal keeps every audio byte that moves";
  EXPECT_NE(dry.out.find("move raw sectors " + std::to_string(disc.dataSectors) + " to " +
                         std::to_string(disc.dataSectors + kTrack2Sectors + kTrack3Sectors - 1) + " (the tracks after it"),
            std::string::npos)
      << dry.out;
  EXPECT_TRUE(readFile(disc.bin) == bin);
  EXPECT_TRUE(readFile(disc.cue) == cue);
}

// The last file of the volume grows in place: in a .bin of several tracks
// the line says that what grows is the data track.
TEST(ShiftTracks, AFileThatGrowsInPlaceSaysTheDataTrackGrows) {
  AudioDisc disc;
  const RunResult put = disc.put("SCRIPT.BIN", 400000, {"--shift-tracks"});
  ASSERT_EQ(put.status, 0) << put.out;
  const std::uint64_t lba = lbaOf(disc.iso, "SCRIPT.BIN;1"), sectors = lba + 196 + 150;
  EXPECT_EQ(lines(put.out).front(), disc.bin + ": /SCRIPT.BIN grows in place at LBA " + std::to_string(lba) +
                                        " from 2 to 196 sectors; the data track grows to " + std::to_string(sectors) + " sectors");
  EXPECT_EQ(readFile(disc.bin).size(), (sectors + kTrack2Sectors + kTrack3Sectors) * kRaw);
}

struct Refusal {
  const char* name;
  std::function<void(AudioDisc&)> prepare;
  std::vector<std::string> options;
  int status;
  const char* line;
};

class ShiftRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ShiftRefusal, LeavesBothFilesAsTheyWere) {
  AudioDisc disc;
  GetParam().prepare(disc);
  const Bytes bin = readFile(disc.bin), cue = exists(disc.cue) ? readFile(disc.cue) : Bytes();
  for (const bool dryRun : {false, true}) {
    std::vector<std::string> options = GetParam().options;
    if (dryRun) options.push_back("--dry-run");
    const RunResult result = disc.put("FONT.BIN", 20000, options);
    EXPECT_EQ(result.status, GetParam().status) << result.out;
    EXPECT_NE(result.out.find(GetParam().line), std::string::npos) << result.out;
    EXPECT_TRUE(readFile(disc.bin) == bin);
    EXPECT_TRUE(!exists(disc.cue) || readFile(disc.cue) == cue);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , ShiftRefusal,
    ::testing::Values(
        Refusal{"WithoutTheOption", [](AudioDisc&) {}, {}, 6,
                "follows the data track in the same file; the data track cannot grow without moving it, so nothing can be "
                "appended (put --shift-tracks moves the audio tracks after it later to make room)"},
        Refusal{"ARecordClaimsAudioSectors",
                [](AudioDisc& disc) {
                  // A CD-DA entry, as PS1 discs name their audio tracks.
                  Bytes image = readFile(disc.bin);
                  const std::vector<std::uint64_t> names = findAll(image, "SCRIPT.BIN;1");
                  ASSERT_EQ(names.size(), 1u);
                  const std::uint64_t extent = names.front() - 33 + 2;
                  const Bytes lba = both32(static_cast<std::uint32_t>(disc.dataSectors + 150));
                  std::copy(lba.begin(), lba.end(), image.begin() + static_cast<std::ptrdiff_t>(extent));
                  const std::uint64_t sector = extent / kRaw;
                  const cd::RawSector fixed = [&] {
                    cd::RawSector raw;
                    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(sector * kRaw), kRaw, raw.begin());
                    cd::reencodeSector(raw.data());
                    return raw;
                  }();
                  std::copy(fixed.begin(), fixed.end(), image.begin() + static_cast<std::ptrdiff_t>(sector * kRaw));
                  writeFile(disc.bin, image);
                },
                {"--shift-tracks"}, 6, "in the tracks after the data track (/SCRIPT.BIN in the primary tree), which --shift-tracks would move away from them"},
        Refusal{"TracksInFilesOfTheirOwn",
                [](AudioDisc& disc) {
                  writeFile(disc.dir / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                                   "FILE \"track2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
                  writeFile(disc.dir / "track2.bin", Bytes(kRaw * 10));
                },
                {"--shift-tracks"}, 1, "game.cue lies in a file of its own"},
        Refusal{"ADataTrackAfterIt",
                [](AudioDisc& disc) {
                  std::string sheet = cueSheet(disc.dataSectors);
                  sheet.replace(sheet.find("TRACK 03 AUDIO"), 14, "TRACK 03 MODE2/2352");
                  writeFile(disc.cue, sheet);
                },
                {"--shift-tracks"}, 1, "game.cue is MODE2/2352, not audio"},
        Refusal{"NoCueSheet", [](AudioDisc& disc) { std::filesystem::remove(disc.cue); },
                {"--shift-tracks"}, 1, "cue sheet places them, and no cue sheet describes it"}),
    [](const auto& info) { return std::string(info.param.name); });

// A patch of the .bin could not carry the rewritten .cue.
TEST(ShiftTracks, GoesWithoutPatch) {
  AudioDisc disc;
  const Bytes bin = readFile(disc.bin);
  const RunResult result = disc.put("FONT.BIN", 20000, {"--shift-tracks", "--patch", disc.dir / "game.vcdiff"});
  EXPECT_EQ(result.status, 2) << result.out;
  EXPECT_EQ(lines(result.out).front(),
            "error: --shift-tracks and --patch do not go together: a patch of the .bin cannot carry the new .cue");
  EXPECT_FALSE(exists(disc.dir / "game.vcdiff"));
  EXPECT_TRUE(readFile(disc.bin) == bin);
}

// Kill points spread over the whole run, counted in a run that is not
// killed: each crash leaves, after the next command, both files exactly as
// they were or exactly as the finished put leaves them.
TEST(ShiftTracks, ACrashAtAnyPointRestoresTheBinAndTheCue) {
  AudioDisc disc;
  const Bytes bin = readFile(disc.bin), cue = readFile(disc.cue);
  ASSERT_EQ(disc.put("FONT.BIN", 20000, {"--shift-tracks"}).status, 0);
  const Bytes doneBin = readFile(disc.bin), doneCue = readFile(disc.cue);
  // The bytes the put writes: its journal (about the audio it moves), the
  // image, and the cue sheet with its copy.
  const std::uint64_t total = 2 * doneBin.size() - bin.size() + 2 * cue.size() + 4 * kRaw * 160;
  int restored = 0, finished = 0;
  for (std::uint64_t point = 1; point < total; point += total / 23) {
    writeFile(disc.bin, bin);
    writeFile(disc.cue, cue);
    RunOptions crash;
    crash.environment = {{"REPACK_TEST_STOP_AFTER", std::to_string(point)}};
    disc.put("FONT.BIN", 20000, {"--shift-tracks"}, crash, killableTool());
    const RunResult next = run({tool(), "ls", disc.bin});
    ASSERT_EQ(next.status, 0) << "killed after " << point << " bytes: " << next.out;
    const Bytes nowBin = readFile(disc.bin), nowCue = readFile(disc.cue);
    const bool asBefore = nowBin == bin && nowCue == cue;
    const bool asAfter = nowBin == doneBin && nowCue == doneCue;
    EXPECT_TRUE(asBefore || asAfter) << "killed after " << point << " bytes";
    restored += asBefore;
    finished += asAfter;
    EXPECT_FALSE(exists(disc.bin + ".repack-journal.cue")) << point;
  }
  EXPECT_GT(restored, 10);
  EXPECT_GT(finished, 0);
}

}  // namespace
}  // namespace repack::test
