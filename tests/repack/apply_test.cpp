// repack apply with PPF patches, which the tests write themselves from the
// format's description (Debian has no PPF writer): every version and its
// checks, a patch refused with nothing written (wrong image, applied twice,
// cut short), undo data taken back out, a patch made for the .iso of a disc
// applied to its raw .bin, and EDC/ECC mended after a patch that left them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "disc_fixtures.h"
#include "ppf_fixtures.h"
#include "sector/cdsector.h"
#include "sector/sectormend.h"
#include "support.h"

namespace repack::test {
namespace {

// Records inside the image's file data, one of them overlapping the one
// before (the later wins), one a run of one byte, and one of 255 bytes.
std::vector<PpfRecord> recordsFor(std::uint64_t dataAt) {
  return {{dataAt + 10, Bytes(40, 0xAA)},
          {dataAt + 5000, patternBytes(255, 7)},
          {dataAt + 5200, patternBytes(100, 8)},
          {dataAt + 70001, Bytes{1, 2, 3}}};
}

struct Disc {
  TempDir dir;
  std::string image = dir / "disc.iso";
  Bytes original;
  std::uint64_t dataAt = 0;  // BIG.DAT's first byte

  Disc() {
    makeTree(dir / "tree", {{"BIG.DAT", patternBytes(200000, 1)}, {"README.TXT", patternBytes(30, 2)}});
    genisoimage(image, dir / "tree", {"-R"});
    original = readFile(image);
    dataAt = std::uint64_t{lbaOf(image, "BIG.DAT")} * 2048;
  }
  // The patch written beside the image.
  std::string write(const Bytes& patch, const std::string& name = "fix.ppf") const {
    writeFile(dir / name, patch);
    return dir / name;
  }
};

struct PpfCase {
  const char* name;
  PpfOptions options;
  bool checked;  // the patch can tell whether it was made for the image
};

void PrintTo(const PpfCase& c, std::ostream* out) { *out << c.name; }

class PpfApply : public testing::TestWithParam<PpfCase> {};

TEST_P(PpfApply, WritesTheRecordsAndRefusesASecondApply) {
  const PpfCase& c = GetParam();
  Disc disc;
  const std::vector<PpfRecord> records = recordsFor(disc.dataAt);
  const std::string patch = disc.write(ppfPatch(disc.original, records, c.options));
  const Bytes expected = patched(disc.original, records);

  const RunResult dry = run({tool(), "apply", "--dry-run", disc.image, patch});
  ASSERT_EQ(dry.status, 0) << dry.out;
  EXPECT_TRUE(readFile(disc.image) == disc.original);
  const std::vector<std::string> dryLines = lines(dry.out);
  const std::string warning = "warning: " + patch + " is ";
  EXPECT_EQ(dryLines.front().rfind(warning, 0) == 0, !c.checked) << dry.out;
  EXPECT_EQ(dryLines.back(), disc.image + ": dry run, nothing written");

  const RunResult applied = run({tool(), "apply", disc.image, patch});
  ASSERT_EQ(applied.status, 0) << applied.out;
  EXPECT_TRUE(readFile(disc.image) == expected);
  const std::size_t changed = differences(disc.original, expected).size();
  ASSERT_GT(changed, 0u);
  EXPECT_NE(applied.out.find(disc.image + ": changed "), std::string::npos) << applied.out;
  EXPECT_EQ(applied.out.find(warning) != std::string::npos, !c.checked) << applied.out;
  EXPECT_FALSE(exists(disc.image + ".repack-journal"));

  const RunResult again = run({tool(), "apply", disc.image, patch});
  EXPECT_EQ(again.status, 10) << again.out;
  EXPECT_EQ(lines(again.out).back(), "error: " + disc.image + ": holds the result of " + patch +
                                         " already (was it applied before?); nothing written");
  EXPECT_TRUE(readFile(disc.image) == expected);
}

INSTANTIATE_TEST_SUITE_P(Versions, PpfApply,
                         testing::Values(PpfCase{"Ppf1", {1, false, false, false, "", false}, false},
                                         PpfCase{"Ppf1WithRun", {1, false, false, false, "", true}, false},
                                         PpfCase{"Ppf2", {2, true, false, false, "", false}, true},
                                         PpfCase{"Ppf2WithFileId", {2, true, false, false, "a patch\r\nby us", false}, true},
                                         PpfCase{"Ppf3", {3, true, false, false, "", false}, true},
                                         PpfCase{"Ppf3Undo", {3, true, true, false, "", false}, true},
                                         PpfCase{"Ppf3UndoNoBlock", {3, false, true, false, "", false}, true},
                                         PpfCase{"Ppf3Gi", {3, true, false, true, "", false}, true},
                                         PpfCase{"Ppf3Unchecked", {3, false, false, false, "", false}, false},
                                         PpfCase{"Ppf3WithFileId", {3, true, true, false, "made by hand", false}, true}),
                         [](const testing::TestParamInfo<PpfCase>& info) { return std::string(info.param.name); });

// A patch for another image is refused before anything is written, with a
// line that says what the patch needs.
struct Refusal {
  const char* name;
  PpfOptions options;
  std::function<void(Bytes& image, std::uint64_t dataAt)> change;  // makes the image another one
  const char* why;                           // in the line
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

class PpfWrongImage : public testing::TestWithParam<Refusal> {};

TEST_P(PpfWrongImage, IsRefusedWithStatus10AndNothingWritten) {
  const Refusal& c = GetParam();
  Disc disc;
  const std::string patch = disc.write(ppfPatch(disc.original, recordsFor(disc.dataAt), c.options));
  Bytes other = disc.original;
  c.change(other, disc.dataAt);
  writeFile(disc.image, other);
  const RunResult refused = run({tool(), "apply", disc.image, patch});
  EXPECT_EQ(refused.status, 10) << refused.out;
  const std::string line = lines(refused.out).back();
  EXPECT_EQ(line.rfind("error: " + disc.image + ": " + patch + " was made for another image (", 0), 0u) << line;
  EXPECT_NE(line.find(c.why), std::string::npos) << line;
  EXPECT_NE(line.find("the image is not its result either; nothing written"), std::string::npos) << line;
  EXPECT_TRUE(readFile(disc.image) == other);
  EXPECT_FALSE(exists(disc.image + ".repack-journal"));
}

INSTANTIATE_TEST_SUITE_P(
    Checks, PpfWrongImage,
    testing::Values(
        Refusal{"Ppf2Size", {2, true, false, false, "", false}, [](Bytes& image, std::uint64_t) { image.resize(image.size() + 2048); },
                "the patch was made for an image of "},
        Refusal{"Ppf2Block", {2, true, false, false, "", false}, [](Bytes& image, std::uint64_t) { image[0x9320 + 500] ^= 1; }, "the 1024 bytes at byte 37664"},
        Refusal{"Ppf3GiBlock", {3, true, false, true, "", false}, [](Bytes& image, std::uint64_t) { image[0x80A0] ^= 1; }, "the 1024 bytes at byte 32928"},
        Refusal{"Ppf3UndoData", {3, false, true, false, "", false},
                [](Bytes& image, std::uint64_t dataAt) { image[dataAt + 5001] ^= 1; }, "the bytes at byte "},
        Refusal{"PastTheEnd", {3, true, false, false, "", false},
                [](Bytes& image, std::uint64_t dataAt) { image.resize(dataAt + 6000); }, "past the image's end"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(PpfDamage, ACutOrUnknownPatchIsStatus5AndNothingWritten) {
  Disc disc;
  const Bytes whole = ppfPatch(disc.original, recordsFor(disc.dataAt), {3, true, true, false, "", false});
  const struct {
    const char* name;
    Bytes patch;
    const char* says;
  } cases[] = {
      {"cut inside a record", Bytes(whole.begin(), whole.end() - 30), "runs past the end of the records"},
      {"cut inside the header", Bytes(whole.begin(), whole.begin() + 500), "validation block at byte 60"},
      {"a wrong method", [&] {
         Bytes patch = whole;
         patch[5] = 1;
         return patch;
       }(),
       "encoding method 1 at byte 5 does not go with PPF30"},
      {"no patch at all", Bytes(100, 'x'), "is neither an xdelta (VCDIFF) nor a PPF patch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string patch = disc.write(c.patch);
    const RunResult refused = run({tool(), "apply", disc.image, patch});
    EXPECT_EQ(refused.status, 5) << refused.out;
    const std::string line = lines(refused.out).back();
    EXPECT_EQ(line.rfind("error: " + patch + ": ", 0), 0u) << line;
    EXPECT_NE(line.find(c.says), std::string::npos) << line;
    EXPECT_TRUE(readFile(disc.image) == disc.original);
  }
}

TEST(PpfUndo, TakesTheUndoDataBackOutAndRefusesAPatchWithoutIt) {
  Disc disc;
  const std::vector<PpfRecord> records = recordsFor(disc.dataAt);
  const std::string patch = disc.write(ppfPatch(disc.original, records, {3, true, true, false, "", false}));
  ASSERT_EQ(run({tool(), "apply", disc.image, patch}).status, 0);
  ASSERT_TRUE(readFile(disc.image) == patched(disc.original, records));

  const RunResult undone = run({tool(), "apply", "--undo", disc.image, patch});
  ASSERT_EQ(undone.status, 0) << undone.out;
  EXPECT_TRUE(readFile(disc.image) == disc.original);
  // Undone already: the image holds what the undo data makes.
  EXPECT_EQ(run({tool(), "apply", "--undo", disc.image, patch}).status, 10);

  const std::string without = disc.write(ppfPatch(disc.original, records, {3, true, false, false, "", false}), "without.ppf");
  const RunResult refused = run({tool(), "apply", "--undo", disc.image, without});
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_EQ(lines(refused.out).back(), "error: " + without + ": carries no undo data to take back out");
}

// A patch made for the .iso, applied to the raw .bin of the same disc:
// the .bin then holds what the patched .iso makes as a .bin, every sector
// encoded with its EDC and ECC.
TEST(IsoPatchOnBin, GoesIntoTheUserDataWithEverySectorEncoded) {
  for (const cd::SectorMode mode : {cd::SectorMode::Mode1, cd::SectorMode::Mode2Form1}) {
    SCOPED_TRACE(mode == cd::SectorMode::Mode1 ? "Mode 1" : "Mode 2 Form 1");
    Disc disc;
    const std::vector<PpfRecord> records = recordsFor(disc.dataAt);
    const std::string patch = disc.write(ppfPatch(disc.original, records, {3, true, true, false, "", false}));
    const std::string bin = disc.dir / "disc.bin", cue = disc.dir / "disc.cue";
    fixtures::isoToRaw(disc.image, bin, cue, mode);
    writeFile(disc.dir / "patched.iso", patched(disc.original, records));
    fixtures::isoToRaw(disc.dir / "patched.iso", disc.dir / "expected.bin", disc.dir / "expected.cue", mode);

    const RunResult applied = run({tool(), "apply", cue, patch});
    ASSERT_EQ(applied.status, 0) << applied.out;
    EXPECT_NE(applied.out.find(bin + ": the patch was made for the 2048-byte sectors of this disc (its .iso form): applied "
                                     "to their user data, every changed sector got its EDC and ECC anew"),
              std::string::npos)
        << applied.out;
    EXPECT_TRUE(readFile(bin) == readFile(disc.dir / "expected.bin"));
    EXPECT_EQ(run({tool(), "apply", bin, patch}).status, 10);
  }
}

// A patch made for the .bin that changed user data and left the sectors'
// EDC and ECC as they were: the sectors are mended, or left with
// --keep-sectors; a sector that was damaged before stays as the patch
// leaves it.
TEST(BinPatch, MendsTheEdcAndEccItLeftWrongUnlessToldToKeepThem) {
  for (const cd::SectorMode mode : {cd::SectorMode::Mode1, cd::SectorMode::Mode2Form1}) {
    SCOPED_TRACE(mode == cd::SectorMode::Mode1 ? "Mode 1" : "Mode 2 Form 1");
    Disc disc;
    const std::string bin = disc.dir / "disc.bin";
    fixtures::isoToRaw(disc.image, bin, disc.dir / "disc.cue", mode);
    Bytes raw = readFile(bin);
    const std::uint64_t first = disc.dataAt / 2048, damaged = first + 20;
    raw[damaged * 2352 + 100] ^= 0xFF;  // this one's EDC was wrong before the patch
    writeFile(bin, raw);
    const std::size_t dataAt = mode == cd::SectorMode::Mode1 ? 16 : 24;
    const std::vector<PpfRecord> records{{first * 2352 + dataAt + 7, Bytes(30, 0x11)},
                                         {(first + 3) * 2352 + dataAt, Bytes(200, 0x22)},
                                         {damaged * 2352 + dataAt + 1, Bytes(5, 0x33)}};
    const std::string patch = disc.write(ppfPatch(raw, records, {3, true, true, false, "", false}));
    for (const bool keep : {true, false}) {
      SCOPED_TRACE(keep ? "--keep-sectors" : "mended");
      writeFile(bin, raw);
      std::vector<std::string> argv{tool(), "apply", bin, patch};
      if (keep) argv.insert(argv.begin() + 2, "--keep-sectors");
      const RunResult applied = run(argv);
      ASSERT_EQ(applied.status, 0) << applied.out;
      const std::string counted = bin + ": 2 sectors whose EDC/ECC the patch leaves wrong ";
      EXPECT_NE(applied.out.find(counted + (keep ? "were left as the patch wrote them (--keep-sectors)" : "got them anew")),
                std::string::npos)
          << applied.out;
      const Bytes result = readFile(bin);
      for (const std::uint64_t sector : {first, first + 3}) {
        EXPECT_EQ(cd::sectorIsIntact(result.data() + sector * 2352), !keep) << "sector " << sector;
      }
      EXPECT_FALSE(cd::sectorIsIntact(result.data() + damaged * 2352));
      const Bytes asPatched = patched(raw, records);
      const auto changed = differences(asPatched, result);
      if (keep) {
        EXPECT_TRUE(changed.empty());
      }
      for (const auto& [from, to] : changed) {
        EXPECT_GE(from % 2352, 2064u) << "only EDC and ECC differ from the patch's bytes";
      }
    }
  }
}

// Form 2 sectors carry only an EDC, which some discs leave 0: it is
// renewed where it was right before the patch, never where it was 0 or
// already wrong; Form 1 gets both EDC and ECC.
TEST(SectorMend, RenewsWhatWasRightBeforeThePatchAndNothingElse) {
  const auto form2 = [](std::uint8_t fill, bool withEdc) {
    Bytes xa(cd::kXaSectorSize, fill);
    xa[0] = xa[4] = 0;
    xa[2] = xa[6] = cd::kSubmodeForm2;
    if (!withEdc) std::fill(xa.end() - 4, xa.end(), 0);
    cd::RawSector sector = cd::encodeXaSector(100, xa.data());
    if (withEdc && sector[cd::kForm2EdcAt] == 0 && sector[cd::kForm2EdcAt + 1] == 0) sector[cd::kForm2EdcAt + 1] = 1;
    return Bytes(sector.begin(), sector.end());
  };
  const Bytes data(2048, 0x44);
  const cd::RawSector mode1 = cd::encodeSector(100, cd::SectorMode::Mode1, {}, data.data());
  const struct {
    const char* name;
    Bytes before;
    bool mended;
  } cases[] = {
      {"Mode 1", Bytes(mode1.begin(), mode1.end()), true},
      {"Form 2 with its EDC", form2(0x21, true), true},
      {"Form 2 whose EDC is 0", form2(0x21, false), false},
      {"Form 2 whose EDC was wrong", [&] {
         Bytes sector = form2(0x21, true);
         sector[cd::kForm2EdcAt] ^= 1;
         return sector;
       }(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes after = c.before;
    after[100] ^= 0xFF;  // the patch changes a byte of its data
    const Bytes patched = after;
    EXPECT_EQ(cd::mendSector(c.before.data(), after.data()), c.mended);
    if (!c.mended) {
      EXPECT_TRUE(after == patched);
      continue;
    }
    EXPECT_EQ(after[100], patched[100]);
    if (c.before[18] & cd::kSubmodeForm2) {
      const std::uint32_t edc = cd::edc(after.data() + 16, cd::kForm2EdcAt - 16);
      EXPECT_EQ(std::uint32_t{after[cd::kForm2EdcAt]} | std::uint32_t{after[cd::kForm2EdcAt + 1]} << 8 |
                    std::uint32_t{after[cd::kForm2EdcAt + 2]} << 16 | std::uint32_t{after[cd::kForm2EdcAt + 3]} << 24,
                edc);
    } else {
      EXPECT_TRUE(cd::sectorIsIntact(after.data()));
    }
  }
}

}  // namespace
}  // namespace repack::test
