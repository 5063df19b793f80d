// repack apply with xdelta (VCDIFF) patches made by Debian's xdelta3, an
// encoder we did not write: each secondary compressor, small source
// windows, growing and shrinking results; refusals with nothing written;
// a patch of a disc's .iso on its .bin; a cue sheet whose tracks a length
// change would misplace; and round trips: a put's patch applied to a copy
// makes what the put makes, and the undo patch an apply writes takes the
// image back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "disc_fixtures.h"
#include "support.h"

namespace repack::test {
namespace {

namespace fs = std::filesystem;

struct Disc {
  TempDir dir;
  std::string image = dir / "disc.iso";
  std::string patch = dir / "fix.xdelta";
  Bytes original;
  std::uint64_t dataAt = 0;

  Disc() {
    makeTree(dir / "tree", {{"BIG.DAT", patternBytes(3 * 1024 * 1024, 1)}, {"README.TXT", patternBytes(30, 2)}});
    genisoimage(image, dir / "tree", {"-R"});
    original = readFile(image);
    dataAt = std::uint64_t{lbaOf(image, "BIG.DAT")} * 2048;
  }

  // The patch xdelta3 makes from the image to `changed`.
  void makePatch(const Bytes& changed, const std::vector<std::string>& options = {}) const {
    writeFile(dir / "changed.bin", changed);
    std::vector<std::string> argv{"xdelta3", "-e", "-f"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-s", image, dir / "changed.bin", patch});
    runOk(argv);
  }
};

// Changes scattered over the file's data, some far apart, a block copied
// from elsewhere in the image and one repeated inside the result.
Bytes scattered(const Bytes& original, std::uint64_t dataAt) {
  Bytes changed = original;
  for (std::uint64_t at = dataAt + 1000; at + 5000 < dataAt + 3 * 1024 * 1024; at += 170000) {
    const Bytes fresh = patternBytes(4000, static_cast<unsigned>(at));
    std::copy(fresh.begin(), fresh.end(), changed.begin() + static_cast<std::ptrdiff_t>(at));
  }
  std::copy_n(original.begin() + static_cast<std::ptrdiff_t>(dataAt), 60000,
              changed.begin() + static_cast<std::ptrdiff_t>(dataAt + 2 * 1024 * 1024));
  std::copy_n(changed.begin() + static_cast<std::ptrdiff_t>(dataAt + 1000), 4000,
              changed.begin() + static_cast<std::ptrdiff_t>(dataAt + 2 * 1024 * 1024 + 70000));
  return changed;
}

// Appends `sectors` of audio to the .bin of one data track and names them
// track 2 in its cue sheet; returns the audio.
Bytes appendAudioTrack(const std::string& bin, const std::string& cue, std::size_t sectors, unsigned seed) {
  Bytes raw = readFile(bin);
  const std::uint64_t dataSectors = raw.size() / 2352;
  const Bytes audio = patternBytes(2352 * sectors, seed);
  raw.insert(raw.end(), audio.begin(), audio.end());
  writeFile(bin, raw);
  writeFile(cue, "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 " +
                     cueTime(dataSectors) + "\n");
  return audio;
}

struct XdeltaCase {
  const char* name;
  std::vector<std::string> options;
  std::function<Bytes(const Bytes& original, std::uint64_t dataAt)> change;
};

void PrintTo(const XdeltaCase& c, std::ostream* out) { *out << c.name; }

class XdeltaApply : public testing::TestWithParam<XdeltaCase> {};

TEST_P(XdeltaApply, MakesWhatXdelta3MakesAndRefusesASecondApply) {
  const XdeltaCase& c = GetParam();
  Disc disc;
  const Bytes changed = c.change(disc.original, disc.dataAt);
  disc.makePatch(changed, c.options);

  const RunResult dry = run({tool(), "apply", "--dry-run", disc.image, disc.patch});
  ASSERT_EQ(dry.status, 0) << dry.out;
  EXPECT_TRUE(readFile(disc.image) == disc.original);
  EXPECT_EQ(lines(dry.out).back(), disc.image + ": dry run, nothing written");
  const std::string size = "bytes long (now " + std::to_string(disc.original.size()) + ")";
  EXPECT_NE(dry.out.find("; the image would be " + std::to_string(changed.size()) + " " + size), std::string::npos) << dry.out;

  const RunResult applied = run({tool(), "apply", disc.image, disc.patch});
  ASSERT_EQ(applied.status, 0) << applied.out;
  EXPECT_EQ(applied.out.find("warning:"), std::string::npos) << applied.out;
  EXPECT_TRUE(readFile(disc.image) == changed);
  EXPECT_FALSE(exists(disc.image + ".repack-journal"));

  const RunResult again = run({tool(), "apply", disc.image, disc.patch});
  EXPECT_EQ(again.status, 10) << again.out;
  EXPECT_EQ(lines(again.out).back(), "error: " + disc.image + ": holds the result of " + disc.patch +
                                         " already (was it applied before?); nothing written");
  EXPECT_TRUE(readFile(disc.image) == changed);
}

INSTANTIATE_TEST_SUITE_P(
    Patches, XdeltaApply,
    testing::Values(XdeltaCase{"Lzma", {"-S", "lzma"}, scattered}, XdeltaCase{"Djw", {"-S", "djw"}, scattered},
                    XdeltaCase{"Fgk", {"-S", "fgk"}, scattered}, XdeltaCase{"None", {"-S", "none"}, scattered},
                    XdeltaCase{"SmallSourceWindow", {"-B", "1048576", "-W", "65536"}, scattered},
                    XdeltaCase{"Grows",
                               {},
                               [](const Bytes& original, std::uint64_t dataAt) {
                                 Bytes changed = scattered(original, dataAt);
                                 const Bytes tail = patternBytes(300000, 9);
                                 changed.insert(changed.end(), tail.begin(), tail.end());
                                 return changed;
                               }},
                    XdeltaCase{"Shrinks", {},
                               [](const Bytes& original, std::uint64_t dataAt) {
                                 Bytes changed = scattered(original, dataAt);
                                 changed.resize(dataAt + 2 * 1024 * 1024 + 100);
                                 return changed;
                               }}),
    [](const testing::TestParamInfo<XdeltaCase>& info) { return std::string(info.param.name); });

// xdelta3 -n writes no checksums: such a patch cannot tell the image it
// was made for, and is applied with a warning, first in a dry run.
TEST(XdeltaApplyUnchecked, SaysItCannotCheckTheImage) {
  Disc disc;
  const Bytes changed = scattered(disc.original, disc.dataAt);
  disc.makePatch(changed, {"-n"});
  const std::string warning = "warning: " + disc.patch +
                              " is an xdelta patch without the checksum of every window: it cannot tell whether it was made for " +
                              disc.image + ", and ";
  const RunResult dry = run({tool(), "apply", "--dry-run", disc.image, disc.patch});
  ASSERT_EQ(dry.status, 0) << dry.out;
  EXPECT_EQ(lines(dry.out).front(), warning + "would be applied unchecked");
  const RunResult applied = run({tool(), "apply", disc.image, disc.patch});
  ASSERT_EQ(applied.status, 0) << applied.out;
  EXPECT_EQ(lines(applied.out).front(), warning + "is applied unchecked");
  EXPECT_TRUE(readFile(disc.image) == changed);
}

TEST(XdeltaRefusal, AnotherImageACutPatchAndACorruptedWindowWriteNothing) {
  Disc disc;
  disc.makePatch(scattered(disc.original, disc.dataAt), {"-S", "lzma"});
  const Bytes patch = readFile(disc.patch);
  Bytes other = disc.original;
  other[disc.dataAt + 200000] ^= 1;
  Bytes corrupted = patch;
  corrupted[corrupted.size() / 2] ^= 0x55;
  const struct {
    const char* name;
    Bytes image;
    Bytes patch;
    int status;
    const char* says;
  } cases[] = {
      {"another image", other, patch, 10, "was made for another image (window "},
      {"an image too short", Bytes(disc.original.begin(), disc.original.begin() + 100000), patch, 10, "past the image's end"},
      {"a cut patch", disc.original, Bytes(patch.begin(), patch.end() - 200), 5, "damaged patch: "},
      // Its new bytes, stored as they are, decode to a window whose
      // checksum differs, as another image's would.
      {"a corrupted window", disc.original, corrupted, 10, "was made for another image (window "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(disc.image, c.image);
    writeFile(disc.patch, c.patch);
    const RunResult refused = run({tool(), "apply", disc.image, disc.patch});
    EXPECT_EQ(refused.status, c.status) << refused.out;
    const std::string line = lines(refused.out).back();
    EXPECT_NE(line.find(c.says), std::string::npos) << line;
    EXPECT_TRUE(readFile(disc.image) == c.image);
    EXPECT_FALSE(exists(disc.image + ".repack-journal"));
    if (c.status == 10) {
      EXPECT_NE(line.find("; it needs a source of at least "), std::string::npos) << line;
      EXPECT_NE(line.find(", named disc.iso in the patch"), std::string::npos) << line;
      EXPECT_NE(line.find("the image is not its result either; nothing written"), std::string::npos) << line;
    }
  }
}

TEST(XdeltaIsoPatchOnBin, GoesIntoTheUserDataOfMode1AndMode2Images) {
  for (const cd::SectorMode mode : {cd::SectorMode::Mode1, cd::SectorMode::Mode2Form1}) {
    SCOPED_TRACE(mode == cd::SectorMode::Mode1 ? "Mode 1" : "Mode 2 Form 1");
    Disc disc;
    const Bytes changed = scattered(disc.original, disc.dataAt);
    disc.makePatch(changed);
    const std::string bin = disc.dir / "disc.bin";
    fixtures::isoToRaw(disc.image, bin, disc.dir / "disc.cue", mode);
    writeFile(disc.dir / "patched.iso", changed);
    fixtures::isoToRaw(disc.dir / "patched.iso", disc.dir / "expected.bin", disc.dir / "expected.cue", mode);
    const RunResult applied = run({tool(), "apply", bin, disc.patch});
    ASSERT_EQ(applied.status, 0) << applied.out;
    EXPECT_NE(applied.out.find("(its .iso form): applied to their user data"), std::string::npos) << applied.out;
    EXPECT_TRUE(readFile(bin) == readFile(disc.dir / "expected.bin"));
  }
}

// A .bin with an audio track after its data track: an .iso patch goes
// into the data track's user data, and the audio stays as it was.
TEST(XdeltaIsoPatchOnBin, LeavesTheTracksAfterTheDataTrackAlone) {
  Disc disc;
  const Bytes changed = scattered(disc.original, disc.dataAt);
  disc.makePatch(changed);
  const std::string bin = disc.dir / "disc.bin", cue = disc.dir / "disc.cue";
  fixtures::isoToRaw(disc.image, bin, cue, cd::SectorMode::Mode1);
  writeFile(disc.dir / "patched.iso", changed);
  fixtures::isoToRaw(disc.dir / "patched.iso", disc.dir / "expected.bin", disc.dir / "expected.cue", cd::SectorMode::Mode1);
  Bytes expected = readFile(disc.dir / "expected.bin");
  const Bytes audio = appendAudioTrack(bin, cue, 200, 6);
  expected.insert(expected.end(), audio.begin(), audio.end());
  const RunResult applied = run({tool(), "apply", cue, disc.patch});
  ASSERT_EQ(applied.status, 0) << applied.out;
  EXPECT_TRUE(readFile(bin) == expected);
}

// An .iso patch that fits neither the .bin nor its user data says which
// form its size tells.
TEST(XdeltaIsoPatchOnBin, ThatFitsNeitherFormSaysWhichItWasMadeFor) {
  Disc disc;
  disc.makePatch(scattered(disc.original, disc.dataAt));
  Bytes other = disc.original;
  other[disc.dataAt + 300000] ^= 1;
  writeFile(disc.dir / "other.iso", other);
  const std::string bin = disc.dir / "disc.bin";
  fixtures::isoToRaw(disc.dir / "other.iso", bin, disc.dir / "disc.cue", cd::SectorMode::Mode1);
  const Bytes before = readFile(bin);
  const RunResult refused = run({tool(), "apply", bin, disc.patch});
  EXPECT_EQ(refused.status, 10) << refused.out;
  const std::string line = lines(refused.out).back();
  EXPECT_NE(line.find("; in its 2048-byte form, "), std::string::npos) << line;
  EXPECT_NE(line.find("the size of an .iso of " + std::to_string(disc.original.size() / 2048) + " sectors"), std::string::npos)
      << line;
  EXPECT_TRUE(readFile(bin) == before);
}

// An .iso patch whose result is shorter, or ends inside a sector, cannot
// be laid into whole raw sectors: refused, saying which, with nothing written.
TEST(XdeltaIsoPatchOnBin, ThatCutsOrEndsInsideASectorIsRefused) {
  for (const std::size_t cut : {std::size_t{2048 * 10}, std::size_t{0}}) {
    Disc disc;
    Bytes changed = scattered(disc.original, disc.dataAt);
    const bool shorter = cut != 0;
    if (shorter) changed.resize(changed.size() - cut);
    else changed.resize(changed.size() + 100);
    SCOPED_TRACE(shorter ? "shorter" : "inside a sector");
    disc.makePatch(changed);
    const std::string bin = disc.dir / "disc.bin";
    fixtures::isoToRaw(disc.image, bin, disc.dir / "disc.cue", cd::SectorMode::Mode1);
    const Bytes before = readFile(bin);
    const RunResult refused = run({tool(), "apply", bin, disc.patch});
    EXPECT_EQ(refused.status, 1) << refused.out;
    const std::string line = lines(refused.out).back();
    EXPECT_NE(line.find(shorter ? "shorter" : "which is no whole number of its raw sectors"), std::string::npos) << line;
    EXPECT_NE(line.find("; nothing written"), std::string::npos) << line;
    EXPECT_TRUE(readFile(bin) == before);
  }
}

// A .bin whose cue sheet places an audio track after the data track in
// the same file: a patch that changes the .bin's length, or the length of
// the data track's 2048-byte form, would leave the track where the cue
// sheet no longer says or write over it. Refused before anything is
// written, and so is the dry run.
TEST(XdeltaCueSheet, RefusesALengthChangeWhereTracksFollowInTheSameBin) {
  struct LengthCase {
    std::string name;
    bool isoPatch;
    std::size_t sectors;
    bool dryRun;
  };
  for (const LengthCase& lengthCase : {LengthCase{"longer .bin", false, 10, false}, LengthCase{"longer .iso", true, 10, false},
                                       LengthCase{"longer .iso, dry run", true, 10, true},
                                       LengthCase{"shorter .iso", true, 0, false}}) {
    SCOPED_TRACE(lengthCase.name);
    Disc disc;
    const std::string bin = disc.dir / "disc.bin", cue = disc.dir / "disc.cue";
    fixtures::isoToRaw(disc.image, bin, cue, cd::SectorMode::Mode1);
    appendAudioTrack(bin, cue, 300, 5);
    const Bytes raw = readFile(bin);
    Bytes changed = lengthCase.isoPatch ? disc.original : raw;
    const std::size_t sectorSize = lengthCase.isoPatch ? 2048 : 2352;
    if (lengthCase.sectors > 0) changed.insert(changed.end(), sectorSize * lengthCase.sectors, 0);
    else changed.resize(changed.size() - sectorSize * 10);
    writeFile(disc.dir / "changed.bin", changed);
    runOk({"xdelta3", "-e", "-f", "-s", lengthCase.isoPatch ? disc.image : bin, disc.dir / "changed.bin", disc.patch});
    std::vector<std::string> argv{tool(), "apply"};
    if (lengthCase.dryRun) argv.push_back("--dry-run");
    argv.insert(argv.end(), {cue, disc.patch});
    const RunResult refused = run(argv);
    EXPECT_EQ(refused.status, 6) << refused.out;
    EXPECT_NE(lines(refused.out).back().find("places track 2 after the data track in it; nothing written"), std::string::npos)
        << refused.out;
    EXPECT_TRUE(readFile(bin) == raw);
  }
}

// put --patch, then apply of that patch to a copy: the same bytes as the
// put; and the undo patch an apply writes, applied, gives the image back.
TEST(XdeltaRoundTrip, APutsPatchAppliedEqualsThePutAndTheUndoPatchUndoes) {
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "raw .bin" : ".iso");
    Disc disc;
    std::string image = disc.image;
    if (raw) {
      image = disc.dir / "disc.bin";
      fixtures::isoToRaw(disc.image, image, disc.dir / "disc.cue", cd::SectorMode::Mode2Form1);
    }
    const Bytes original = readFile(image);
    writeFile(disc.dir / "host.bin", patternBytes(4 * 1024 * 1024, 11));  // moves to the end: the image grows
    runOk({tool(), "put", "--patch", disc.patch, image, "BIG.DAT", disc.dir / "host.bin"});
    runOk({tool(), "put", image, "BIG.DAT", disc.dir / "host.bin"});
    const Bytes put = readFile(image);
    writeFile(image, original);

    const std::string undo = disc.dir / "undo.xdelta";
    const RunResult applied = run({tool(), "apply", "--undo-patch", undo, image, disc.patch});
    ASSERT_EQ(applied.status, 0) << applied.out;
    EXPECT_TRUE(readFile(image) == put);
    EXPECT_NE(applied.out.find(": wrote " + undo + " ("), std::string::npos) << applied.out;

    const RunResult undone = run({tool(), "apply", image, undo});
    ASSERT_EQ(undone.status, 0) << undone.out;
    EXPECT_TRUE(readFile(image) == original);
    // xdelta3 takes the undo patch too.
    writeFile(disc.dir / "put.bin", put);
    runOk({"xdelta3", "-d", "-f", "-s", disc.dir / "put.bin", undo, disc.dir / "back.bin"});
    EXPECT_TRUE(readFile(disc.dir / "back.bin") == original);
  }
}

// An undo patch that cannot be written stops the apply before it writes.
TEST(XdeltaRoundTrip, AnUndoPatchThatExistsStopsTheApplyBeforeItWrites) {
  Disc disc;
  disc.makePatch(scattered(disc.original, disc.dataAt));
  writeFile(disc.dir / "undo.xdelta", std::string("mine"));
  const RunResult refused = run({tool(), "apply", "--undo-patch", disc.dir / "undo.xdelta", disc.image, disc.patch});
  EXPECT_EQ(refused.status, 5) << refused.out;
  EXPECT_EQ(lines(refused.out).back(), "error: " + disc.dir / "undo.xdelta" + ": exists already");
  EXPECT_TRUE(readFile(disc.image) == disc.original);
  EXPECT_TRUE(readFile(disc.dir / "undo.xdelta") == Bytes({'m', 'i', 'n', 'e'}));
}

// Shrinking and growing applies killed at any write: the next command
// finds the original or the result, the cut tail back when rolled back.
TEST(XdeltaStopped, AGrowingOrShrinkingApplyKilledAnywhereLeavesOriginalOrResult) {
  for (const bool grows : {true, false}) {
    SCOPED_TRACE(grows ? "grows" : "shrinks");
    Disc disc;
    Bytes changed = scattered(disc.original, disc.dataAt);
    if (grows) changed.insert(changed.end(), 2 * 1024 * 1024, 0x5A);
    else changed.resize(disc.dataAt + 1024 * 1024);
    disc.makePatch(changed);
    RunOptions counting;
    counting.environment = {{"REPACK_TEST_COUNT_WRITES", "1"}};
    const RunResult counted = run({killableTool(), "apply", disc.image, disc.patch}, counting);
    ASSERT_EQ(counted.status, 0) << counted.out;
    ASSERT_TRUE(readFile(disc.image) == changed);
    const std::uint64_t writes = std::stoull(lines(counted.err).back().substr(7));
    for (std::uint64_t write = 1; write <= writes; ++write) {
      for (const char* signal : {"KILL", "TORN"}) {
        SCOPED_TRACE(std::string(signal) + " at write " + std::to_string(write) + " of " + std::to_string(writes));
        writeFile(disc.image, disc.original);
        RunOptions options;
        options.environment = {{"REPACK_TEST_SIGNAL_AT_WRITE", std::to_string(write)}, {"REPACK_TEST_SIGNAL", signal}};
        EXPECT_EQ(run({killableTool(), "apply", disc.image, disc.patch}, options).status, 128 + 9);
        const RunResult next = run({tool(), "ls", disc.image});
        ASSERT_EQ(next.status, 0) << next.out;
        const Bytes after = readFile(disc.image);
        EXPECT_TRUE(after == disc.original || after == changed);
        EXPECT_FALSE(exists(disc.image + ".repack-journal"));
      }
    }
  }
}

}  // namespace
}  // namespace repack::test
