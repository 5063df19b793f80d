// put --shift-tracks: a data track that grows past the audio tracks after
// it in one .bin. The audio must come out of bchunk byte for byte as
// before, cd-info must place the tracks where the rewritten cue sheet
// says, and a crash at any point must leave the .bin and the .cue as they
// were, or both as the finished put leaves them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

  // A put of `path` through the image named `typed` (the .bin, or a .cue).
  std::vector<std::string> putCommand(const std::string& path, std::size_t size, const std::vector<std::string>& options,
                                      const std::string& program = tool(), const std::string& typed = "") const {
    writeFile(dir / "host.dat", patternBytes(size, 9));
    std::vector<std::string> argv{program, "put"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {typed.empty() ? bin : typed, path, dir / "host.dat"});
    return argv;
  }

  RunResult put(const std::string& path, std::size_t size, const std::vector<std::string>& options,
                const RunOptions& runOptions = {}, const std::string& program = tool()) const {
    return run(putCommand(path, size, options, program), runOptions);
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
                {"--shift-tracks"}, 1, "cue sheet places them, and no cue sheet describes it"},
        // The sectors the volume counts are the data track's own: audio
        // placed among them would be moved as audio to where their headers
        // name the wrong addresses.
        Refusal{"ATrackInsideTheFileSystem", [](AudioDisc& disc) { writeFile(disc.cue, cueSheet(100)); },
                {"--shift-tracks"}, 3, "game.cue: places track 2 (AUDIO) at sector 100 of "}),
    [](const auto& info) { return std::string(info.param.name); });

// The patch of the .bin takes the shifted audio from its old place, so it
// stays small, and the new cue sheet lies beside it; xdelta3 makes of a
// copy what the put makes. A companion that cannot be written leaves
// neither. A shift past the encoder's largest source segment takes the
// audio from windows of their own.
class ShiftPatch : public testing::TestWithParam<std::size_t> {};

TEST_P(ShiftPatch, CopiesTheMovedAudioAndWritesTheCueBeside) {
  AudioDisc disc;
  const Bytes bin = readFile(disc.bin), cue = readFile(disc.cue);
  const std::string patch = disc.dir / "game.vcdiff";
  const std::size_t hostSize = GetParam();
  const RunResult result = disc.put("FONT.BIN", hostSize, {"--shift-tracks", "--patch", patch});
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(readFile(disc.bin) == bin);
  EXPECT_TRUE(readFile(disc.cue) == cue);
  const std::string said = lines(result.out).back();
  EXPECT_EQ(said.rfind(disc.bin + ": wrote " + patch + ".cue, " + disc.cue + " with tracks 2 to 3 ", 0), 0u) << said;
  EXPECT_NE(said.find(" sectors later: use it in place of that cue sheet for the patched .bin"), std::string::npos) << said;

  const std::string real = disc.dir / "real";
  std::filesystem::create_directories(real);
  std::filesystem::copy_file(disc.bin, real + "/game.bin");
  std::filesystem::copy_file(disc.cue, real + "/game.cue");
  ASSERT_EQ(run({tool(), "put", "--shift-tracks", real + "/game.bin", "FONT.BIN", disc.dir / "host.dat"}).status, 0);
  runOk({"xdelta3", "-d", "-s", disc.bin, patch, disc.dir / "patched.bin"});
  EXPECT_TRUE(readFile(disc.dir / "patched.bin") == readFile(real + "/game.bin"));
  EXPECT_TRUE(readFile(patch + ".cue") == readFile(real + "/game.cue"));
  const std::uint64_t audio = disc.track2.size() + disc.track3.size();
  EXPECT_LT(std::filesystem::file_size(patch), hostSize * 2 + audio / 10) << "the moved audio is carried, not copied";

  const std::string second = disc.dir / "second.vcdiff";
  writeFile(second + ".cue", std::string("in the way"));  // stands where the cue sheet goes
  const RunResult refused = disc.put("FONT.BIN", hostSize, {"--shift-tracks", "--patch", second});
  EXPECT_EQ(refused.status, 5) << refused.out;
  EXPECT_FALSE(exists(second));
  const std::string inTheWay = "in the way";
  EXPECT_TRUE(readFile(second + ".cue") == Bytes(inTheWay.begin(), inTheWay.end()));
}

INSTANTIATE_TEST_SUITE_P(HostSizes, ShiftPatch, testing::Values(20000, 9 << 20),
                         [](const testing::TestParamInfo<std::size_t>& info) { return "Host" + std::to_string(info.param); });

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

// The cue sheet is part of the put's transaction, as the .bin is. The
// faults below are made with strace's fault injection at calls found in a
// traced run of the same put; after each, and after the next command,
// both files are as they were or both as the finished put leaves them,
// and no temporary stays.
class ShiftTransaction : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
    bin = readFile(disc.bin);
    cue = readFile(disc.cue);
    calls = traced(shiftPut(), "fsync,unlink,openat,ftruncate,pwrite64", disc.dir / "trace.log");
    doneBin = readFile(disc.bin);
    doneCue = readFile(disc.cue);
    reset();
  }

  std::vector<std::string> shiftPut(const std::string& typed = "") const {
    return disc.putCommand("FONT.BIN", 20000, {"--shift-tracks"}, tool(), typed);
  }
  void reset() const {
    writeFile(disc.bin, bin);
    writeFile(disc.cue, cue);
  }
  std::string journal() const { return disc.bin + ".repack-journal"; }
  // The image's first flush: the commit's, once the new .cue is in place.
  std::string commitFlush(const char* what) const {
    return "fsync:" + std::string(what) + ":when=" + std::to_string(callNumber(calls, "fsync", disc.bin + ">)"));
  }
  int newCueCreated() const { return callNumber(calls, "openat", "game.cue.repack-tmp\", O_WRONLY|O_CREAT"); }

  // After the next command (a listing): both files as before the put, or
  // both as after it, and nothing of the put left.
  void expectNextCommandLeaves(bool result, const std::string& typed = "") const {
    const RunResult next = run({tool(), "ls", typed.empty() ? disc.bin : typed});
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_TRUE(readFile(disc.bin) == (result ? doneBin : bin));
    EXPECT_TRUE(readFile(disc.cue) == (result ? doneCue : cue)) << std::string(readFile(disc.cue).begin(), readFile(disc.cue).end());
    expectNothingLeft();
  }
  void expectNothingLeft() const {
    EXPECT_FALSE(exists(journal()));
    EXPECT_FALSE(exists(journal() + ".tmp"));
    EXPECT_FALSE(exists(disc.cue + ".repack-tmp"));
  }

  AudioDisc disc;
  Bytes bin, cue, doneBin, doneCue;
  std::vector<TracedCall> calls;
};

std::string lastLine(const std::string& out) { return out.empty() ? std::string() : lines(out).back(); }

struct ShiftFault {
  const char* name;
  // The injections, from the calls of a traced run.
  std::function<std::vector<std::string>(const std::vector<TracedCall>&, const AudioDisc&)> injections;
  int status;
  const char* line;   // in the put's last line
  bool leavesResult;  // else both files as they were
};

void PrintTo(const ShiftFault& c, std::ostream* out) { *out << c.name; }

class ShiftFaults : public ShiftTransaction, public ::testing::WithParamInterface<ShiftFault> {};

TEST_P(ShiftFaults, EndInATruthfulStatusThatTheNextCommandKeeps) {
  const ShiftFault& c = GetParam();
  const RunResult put = run(injected(shiftPut(), c.injections(calls, disc)));
  EXPECT_EQ(put.status, c.status) << put.out;
  EXPECT_NE(lastLine(put.out).find(c.line), std::string::npos) << put.out;
  EXPECT_FALSE(exists(disc.cue + ".repack-tmp")) << "a temporary of the cue sheet stays";
  expectNextCommandLeaves(c.leavesResult);
}

std::string from(const char* what, int number) { return std::string(what) + ":when=" + std::to_string(number) + "+"; }

INSTANTIATE_TEST_SUITE_P(
    , ShiftFaults,
    ::testing::Values(
        // The commit's flush fails with the new .cue in place, and putting
        // the old one back fails too: the journal keeps both for the next
        // command, which must not take its copy for a leftover.
        ShiftFault{"RestoringTheCueFailsToo",
                   [](const std::vector<TracedCall>& calls, const AudioDisc& disc) {
                     const int created = callNumber(calls, "openat", "game.cue.repack-tmp\", O_WRONLY|O_CREAT");
                     return std::vector<std::string>{
                         "fsync:error=EIO:when=" + std::to_string(callNumber(calls, "fsync", disc.bin + ">)")),
                         from("openat:error=EIO", created + 1)};
                   },
                   7, "; restoring failed too (", false},
        ShiftFault{"WritingTheNewCueFails",
                   [](const std::vector<TracedCall>& calls, const AudioDisc&) {
                     return std::vector<std::string>{
                         "fsync:error=EIO:when=" + std::to_string(callNumber(calls, "fsync", "game.cue.repack-tmp>)"))};
                   },
                   7, "; image restored", false},
        // Past the commit point nothing is undone, whatever fails.
        ShiftFault{"EveryRemovalAfterTheJournalsFails",
                   [](const std::vector<TracedCall>& calls, const AudioDisc& disc) {
                     const int removed = callNumber(calls, "unlink", disc.bin + ".repack-journal\")");
                     int flushes = 0;
                     for (const TracedCall& call : calls) flushes += call.name == "fsync";
                     return std::vector<std::string>{from("unlink:error=EIO", removed + 1), from("fsync:error=EIO", flushes + 1)};
                   },
                   0, ": replaced FONT.BIN with ", true},
        ShiftFault{"RemovingTheJournalFails",
                   [](const std::vector<TracedCall>& calls, const AudioDisc& disc) {
                     return std::vector<std::string>{
                         from("unlink:error=EIO", callNumber(calls, "unlink", disc.bin + ".repack-journal\")"))};
                   },
                   0, "; the put is complete, and the next repack command on this image finishes removing its journal", true},
        // The rollback writes the old bytes back, but cannot cut the image
        // to its old length: the unit across the old end holds old bytes
        // up to there and new ones after, which the next command cuts.
        ShiftFault{"TheRollbacksCutFails",
                   [](const std::vector<TracedCall>& calls, const AudioDisc& disc) {
                     const int grown = callNumber(calls, "ftruncate", disc.bin + ">");
                     return std::vector<std::string>{
                         "pwrite64:error=EIO:when=" + std::to_string(callNumber(calls, "pwrite64", disc.bin + ">", 3)),
                         "ftruncate:error=EIO:when=" + std::to_string(grown + 1)};
                   },
                   7, "; restoring failed too (", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Killed with the new .cue in place, then the next command killed before
// it puts the old one back: the command after that still restores both.
TEST_F(ShiftTransaction, ARecoveryKilledBeforeTheCueGoesBackIsResumed) {
  EXPECT_EQ(run(injected(shiftPut(), {commitFlush("signal=SIGKILL")})).status, 128 + 9);
  ASSERT_TRUE(exists(journal()));
  const Bytes journalBytes = readFile(journal()), halfBin = readFile(disc.bin), halfCue = readFile(disc.cue);
  const auto recovery = traced({tool(), "ls", disc.bin}, "openat,unlink,ftruncate", disc.dir / "recovery.log");
  writeFile(journal(), journalBytes);
  writeFile(disc.bin, halfBin);
  writeFile(disc.cue, halfCue);
  for (const std::string& kill :
       {"openat:signal=SIGKILL:when=" + std::to_string(callNumber(recovery, "openat", "game.cue.repack-tmp\", O_WRONLY|O_CREAT")),
        std::string("ftruncate:signal=SIGKILL:when=1")}) {
    SCOPED_TRACE(kill);
    EXPECT_EQ(run(injected({tool(), "ls", disc.bin}, {kill})).status, 128 + 9);
    EXPECT_TRUE(exists(journal()));
    expectNextCommandLeaves(false);
    writeFile(journal(), journalBytes);
    writeFile(disc.bin, halfBin);
    writeFile(disc.cue, halfCue);
  }
}

// Two cue sheets name game.bin: the put goes through a.cue, and the next
// command through game.bin must restore a.cue, never write the other.
TEST_F(ShiftTransaction, OnlyTheCueSheetThePutRewroteIsRestored) {
  const std::string a = disc.dir / "a.cue", other = disc.dir / "b.cue";
  for (const bool besideGameCue : {true, false}) {
    SCOPED_TRACE(besideGameCue ? "with game.cue" : "with a.cue and b.cue only");
    reset();
    const std::string otherCue = besideGameCue ? disc.cue : other;
    writeFile(a, "REM through a.cue\r\n" + std::string(cue.begin(), cue.end()));
    writeFile(otherCue, "REM the other one\r\n" + std::string(cue.begin(), cue.end()));
    if (!besideGameCue) std::filesystem::remove(disc.cue);
    const Bytes aBefore = readFile(a), otherBefore = readFile(otherCue);
    const auto calls = traced(shiftPut(a), "fsync", disc.dir / "a.log");
    ASSERT_NE(readFile(a), aBefore);
    writeFile(a, aBefore);
    writeFile(disc.bin, bin);
    const std::string kill = "fsync:signal=SIGKILL:when=" + std::to_string(callNumber(calls, "fsync", disc.bin + ">)"));
    EXPECT_EQ(run(injected(shiftPut(a), {kill})).status, 128 + 9);
    ASSERT_NE(readFile(a), aBefore) << "killed before the new cue sheet was in place";
    const RunResult next = run({tool(), "ls", disc.bin});
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_NE(next.out.find(a + ": restored as it was before the interrupted put\n"), std::string::npos) << next.out;
    EXPECT_TRUE(readFile(a) == aBefore);
    EXPECT_TRUE(readFile(otherCue) == otherBefore);
    EXPECT_TRUE(readFile(disc.bin) == bin);
    expectNothingLeft();
    std::filesystem::remove(otherCue);
  }
}

// SIGTERM, SIGINT and SIGHUP from the first file the put makes to its end
// wait for the step under way: 7 with both files restored before the
// commit point, 0 with the whole result after it, never death by signal.
TEST_F(ShiftTransaction, SignalsFromTheFirstFileToTheEndAreWaitedFor) {
  const int firstMade = callNumber(calls, "openat", "O_WRONLY|O_CREAT|O_EXCL");
  const int journalRemoved = callNumber(calls, "unlink", journal() + "\")");
  for (const char* signal : {"SIGTERM", "SIGINT", "SIGHUP"}) {
    SCOPED_TRACE(signal);
    reset();
    const RunResult early = run(injected(shiftPut(), {"openat:signal=" + std::string(signal) + ":when=" + std::to_string(firstMade)}));
    EXPECT_EQ(early.status, 7) << early.out;
    EXPECT_EQ(lastLine(early.out), "error: " + disc.bin + ": the put was interrupted by " + signal +
                                           " while saving its journal; nothing was written to the image");
    EXPECT_TRUE(readFile(disc.bin) == bin);
    EXPECT_TRUE(readFile(disc.cue) == cue);
    expectNothingLeft();
    const RunResult late = run(injected(shiftPut(), {from(("unlink:signal=" + std::string(signal)).c_str(), journalRemoved)}));
    EXPECT_EQ(late.status, 0) << late.out;
    EXPECT_TRUE(readFile(disc.bin) == doneBin);
    EXPECT_TRUE(readFile(disc.cue) == doneCue);
    expectNothingLeft();
  }
}

// A line added to the .cue while the put runs is not lost: the put stops
// before its new text would replace it, restores the .bin and leaves the
// .cue as it was edited.
TEST_F(ShiftTransaction, ACueSheetEditedDuringThePutIsKept) {
  RunOptions pause;
  pause.environment.push_back({"REPACK_TEST_PAUSE_AFTER", "1"});
  Background put(disc.putCommand("FONT.BIN", 20000, {"--shift-tracks"}, killableTool()), pause);
  ASSERT_TRUE(put.waitForLine("paused")) << put.finish().out;
  const std::string edited = std::string(cue.begin(), cue.end()) + "REM added while the put ran\r\n";
  writeFile(disc.cue, edited);
  const RunResult result = put.finish();
  EXPECT_EQ(result.status, 5) << result.out;
  EXPECT_EQ(lastLine(result.out), "error: " + disc.bin + ": " + disc.cue +
                                          ": changed while the put ran; its new track times were not written; image restored");
  EXPECT_TRUE(readFile(disc.bin) == bin);
  EXPECT_EQ(readFile(disc.cue), Bytes(edited.begin(), edited.end()));
  expectNothingLeft();
}

// The rewritten .cue is the same file to its owner: mode, owner and group.
TEST_F(ShiftTransaction, TheNewCueSheetKeepsTheOldOnesModeAndOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the cue sheet another owner";
  ASSERT_EQ(::chmod(disc.cue.c_str(), 0640), 0);
  ASSERT_EQ(::chown(disc.cue.c_str(), 1234, 5678), 0);
  const RunResult put = run(shiftPut());
  ASSERT_EQ(put.status, 0) << put.out;
  struct stat info {};
  ASSERT_EQ(::stat(disc.cue.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_uid, 1234u);
  EXPECT_EQ(info.st_gid, 5678u);
  EXPECT_TRUE(readFile(disc.cue) == doneCue);
}

}  // namespace
}  // namespace repack::test
