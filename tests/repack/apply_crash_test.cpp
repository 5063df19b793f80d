// Applies stopped at every write they make, by a kill or by a signal they
// catch, on an .iso and on a raw .bin: the next command finds the image as
// it was or as the apply makes it. And a patch whose changes pass the
// memory the first pass keeps them in: the rest goes through a temporary
// beside the journal, which a killed apply leaves and the next command
// removes.
#include <gtest/gtest.h>

#include <filesystem>

#include "disc_fixtures.h"
#include "ppf_fixtures.h"
#include "sector/cdsector.h"
#include "support.h"

namespace repack::test {
namespace {

struct Case {
  const char* name;
  bool raw;  // applied to the .bin of the disc, the patch made for the .bin
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

struct PatchedDisc {
  TempDir dir;
  std::string image;
  std::string journal;
  std::string patch = dir / "fix.ppf";
  Bytes original;
  Bytes result;

  PatchedDisc(bool raw, std::size_t fileSize, std::size_t changed) {
    makeTree(dir / "tree", {{"BIG.DAT", patternBytes(fileSize, 1)}, {"README.TXT", patternBytes(30, 2)}});
    const std::string iso = dir / "disc.iso";
    genisoimage(iso, dir / "tree", {"-R"});
    image = iso;
    std::uint64_t dataAt = std::uint64_t{lbaOf(iso, "BIG.DAT")} * 2048;
    if (raw) {
      image = dir / "disc.bin";
      fixtures::isoToRaw(iso, image, dir / "disc.cue", cd::SectorMode::Mode1);
      dataAt = dataAt / 2048 * 2352 + 16;
    }
    journal = image + ".repack-journal";
    original = readFile(image);
    // One stretch changed, and bytes after it here and there.
    std::vector<PpfRecord> records = recordsOf(dataAt + 1000, patternBytes(changed, 3));
    for (std::uint64_t at = dataAt + changed + 5000; at < dataAt + fileSize - 10; at += 300000) records.push_back({at, {0x42, 0x43}});
    writeFile(patch, ppfPatch(original, records, {3, true, true, false, "", false}));
    result = patched(original, records);
    // The sectors the patch changes get their EDC and ECC anew.
    for (const PpfRecord& record : records) {
      if (!raw) break;
      for (std::uint64_t sector = record.offset / 2352; sector <= (record.offset + record.data.size() - 1) / 2352; ++sector) {
        cd::reencodeSector(result.data() + sector * 2352);
      }
    }
  }

  void reset() const {
    writeFile(image, original);
    std::filesystem::remove(journal);
  }

  RunResult apply(const std::vector<std::pair<std::string, std::string>>& environment) const {
    RunOptions options;
    options.environment = environment;
    return run({killableTool(), "apply", image, patch}, options);
  }

  // The writes of a whole apply, counted; the image keeps its result.
  std::uint64_t countWrites() const {
    const RunResult counted = apply({{"REPACK_TEST_COUNT_WRITES", "1"}});
    EXPECT_EQ(counted.status, 0) << counted.out;
    std::uint64_t writes = 0;
    for (const std::string& line : lines(counted.err)) {
      if (line.rfind("writes ", 0) == 0) writes = std::stoull(line.substr(7));
    }
    return writes;
  }
};

class StoppedApply : public testing::TestWithParam<Case> {};

TEST_P(StoppedApply, KilledAtAnyWriteLeavesTheOriginalOrTheResult) {
  PatchedDisc disc(GetParam().raw, 3 * 1024 * 1024, 2 * 1024 * 1024 + 100);
  const std::uint64_t writes = disc.countWrites();
  ASSERT_TRUE(readFile(disc.image) == disc.result);
  ASSERT_GT(writes, 4u);
  int halfWritten = 0;
  for (std::uint64_t point = 2; point < 2 * writes + 2; ++point) {
    const std::uint64_t write = point / 2;
    const bool torn = point % 2 == 1;
    SCOPED_TRACE("killed at write " + std::to_string(write) + " of " + std::to_string(writes) + (torn ? ", torn" : ""));
    disc.reset();
    const RunResult killed =
        disc.apply({{"REPACK_TEST_SIGNAL_AT_WRITE", std::to_string(write)}, {"REPACK_TEST_SIGNAL", torn ? "TORN" : "KILL"}});
    ASSERT_EQ(killed.status, 128 + 9) << killed.out;
    const Bytes left = readFile(disc.image);
    halfWritten += left != disc.original && left != disc.result;
    const RunResult next = run({tool(), "ls", disc.image});
    ASSERT_EQ(next.status, 0) << next.out;
    const Bytes after = readFile(disc.image);
    EXPECT_TRUE(after == disc.original || after == disc.result);
    EXPECT_FALSE(exists(disc.journal));
  }
  EXPECT_GT(halfWritten, 0) << "no kill fell into the writing of the image";
}

TEST_P(StoppedApply, SignalledAtAnyWriteRestoresTheImageAtOnce) {
  PatchedDisc disc(GetParam().raw, 3 * 1024 * 1024, 2 * 1024 * 1024 + 100);
  const std::uint64_t writes = disc.countWrites();
  for (const char* signal : {"TERM", "INT", "HUP"}) {
    for (std::uint64_t write = 1; write <= writes; ++write) {
      SCOPED_TRACE(std::string("SIG") + signal + " at write " + std::to_string(write) + " of " + std::to_string(writes));
      disc.reset();
      const RunResult stopped = disc.apply({{"REPACK_TEST_SIGNAL_AT_WRITE", std::to_string(write)}, {"REPACK_TEST_SIGNAL", signal}});
      EXPECT_FALSE(exists(disc.journal));
      if (write == writes) {
        EXPECT_EQ(stopped.status, 0) << stopped.out;
        EXPECT_TRUE(readFile(disc.image) == disc.result);
        continue;
      }
      EXPECT_EQ(stopped.status, 7) << stopped.out;
      EXPECT_NE(lines(stopped.out).back().find(std::string("interrupted by SIG") + signal), std::string::npos) << stopped.out;
      EXPECT_TRUE(readFile(disc.image) == disc.original);
    }
  }
}

// A write that fails while the journal or the image is written: once, and
// the image is restored at once; for good, and the rollback fails too, so
// that the journal stays for the next command, which restores the image.
TEST_P(StoppedApply, AWriteThatFailsRestoresTheImage) {
  PatchedDisc disc(GetParam().raw, 3 * 1024 * 1024, 2 * 1024 * 1024 + 100);
  disc.reset();
  for (const char* how : {"REPACK_TEST_FAIL_ONCE_AFTER", "REPACK_TEST_FAIL_AFTER"}) {
    for (const std::uint64_t after : {std::uint64_t{512 * 1024}, std::uint64_t{3 * 1024 * 1024}}) {
      SCOPED_TRACE(std::string(how) + "=" + std::to_string(after));
      disc.reset();
      const RunResult failed = disc.apply({{how, std::to_string(after)}});
      EXPECT_EQ(failed.status, after < 2 * 1024 * 1024 ? 1 : 7) << failed.out;
      if (exists(disc.journal)) {
        EXPECT_NE(failed.out.find("the next repack command on this image restores it"), std::string::npos) << failed.out;
        EXPECT_EQ(run({tool(), "ls", disc.image}).status, 0);
      }
      EXPECT_TRUE(readFile(disc.image) == disc.original);
      EXPECT_FALSE(exists(disc.journal));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Images, StoppedApply, testing::Values(Case{"Iso", false}, Case{"RawBin", true}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// 64 MiB stay in memory; the rest of the changed bytes go to
// IMAGE.repack-apply, gone once the apply ends, and left by a kill for the
// next command to remove.
TEST(LargeApply, KeepsWhatPassesItsMemoryInATemporaryTheNextCommandRemoves) {
  PatchedDisc disc(false, 72 * 1024 * 1024, 68 * 1024 * 1024);
  const std::string temporary = disc.image + ".repack-apply";
  const RunResult paused = [&] {
    // Stopped once the journal is written and the image half: the
    // temporary stands.
    RunOptions options;
    options.environment = {{"REPACK_TEST_STOP_AFTER", std::to_string(68 * 1024 * 1024 + 40 * 1024 * 1024)}};
    return run({killableTool(), "apply", disc.image, disc.patch}, options);
  }();
  ASSERT_EQ(paused.status, 99) << paused.out;
  EXPECT_TRUE(exists(temporary));
  const RunResult next = run({tool(), "ls", disc.image});
  ASSERT_EQ(next.status, 0) << next.out;
  EXPECT_FALSE(exists(temporary));
  EXPECT_TRUE(readFile(disc.image) == disc.original);

  const RunResult applied = run({tool(), "apply", disc.image, disc.patch});
  ASSERT_EQ(applied.status, 0) << applied.out;
  EXPECT_TRUE(readFile(disc.image) == disc.result);
  EXPECT_FALSE(exists(temporary));
}

}  // namespace
}  // namespace repack::test
