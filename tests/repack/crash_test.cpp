// Puts on raw 2352-byte images stopped at every write they make, by a kill
// or by a signal they catch: whatever the stop, the image ends as it was
// before or, once the put's check had passed, as the put left it. A raw
// region starts at a sector's 2352 bytes, off the journal's 512-byte units.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/crc.h"
#include "disc_fixtures.h"
#include "support.h"

namespace repack::test {
namespace {

constexpr std::size_t kFileSize = 6 * 1024 * 1024 + 1000;

struct RawDisc {
  TempDir dir;
  std::string iso = dir / "disc.iso";
  std::string image = dir / "disc.bin";
  std::string journal = image + ".repack-journal";
  std::string host = dir / "host.bin";
  Bytes original;

  RawDisc(cd::SectorMode mode, std::size_t hostSize) {
    makeTree(dir / "tree", {{"BIG.BIN", patternBytes(kFileSize, 1)}, {"README.TXT", patternBytes(40, 2)}});
    genisoimage(iso, dir / "tree", {"-R"});
    fixtures::isoToRaw(iso, image, dir / "disc.cue", mode);
    original = readFile(image);
    writeFile(host, patternBytes(hostSize, 3));
  }

  void reset() const {
    writeFile(image, original);
    std::filesystem::remove(journal);
  }

  RunResult put(const std::vector<std::pair<std::string, std::string>>& environment) const {
    RunOptions options;
    options.environment = environment;
    return run({killableTool(), "put", image, "BIG.BIN", host}, options);
  }
};

struct RawCase {
  const char* name;
  cd::SectorMode mode;
  std::size_t hostSize;  // up to kFileSize fits in place; more moves the file
};

void PrintTo(const RawCase& c, std::ostream* out) { *out << c.name; }

// The writes of a whole put, counted, and the image it leaves.
struct CountedPut {
  std::uint64_t writes = 0;
  Bytes result;
};

CountedPut countedPut(const RawDisc& disc) {
  const RunResult counted = disc.put({{"REPACK_TEST_COUNT_WRITES", "1"}});
  EXPECT_EQ(counted.status, 0) << counted.out;
  CountedPut put;
  const std::string prefix = "writes ";
  for (const std::string& line : lines(counted.err)) {
    if (line.rfind(prefix, 0) == 0) put.writes = std::stoull(line.substr(prefix.size()));
  }
  put.result = readFile(disc.image);
  disc.reset();
  return put;
}

class StoppedRawPut : public testing::TestWithParam<RawCase> {};

TEST_P(StoppedRawPut, KilledAtAnyWriteIsRolledBackByTheNextCommand) {
  const RawCase& c = GetParam();
  RawDisc disc(c.mode, c.hostSize);
  ASSERT_NE(std::uint64_t{lbaOf(disc.iso, "BIG.BIN")} * 2352 % 512, 0u) << "the region must lie off the units";
  const CountedPut whole = countedPut(disc);
  ASSERT_GT(whole.writes, 8u) << "the file must take many chunks";
  int halfWritten = 0;
  for (std::uint64_t point = 2; point < 2 * whole.writes + 2; ++point) {
    // Before each write, and with each torn half way.
    const std::uint64_t write = point / 2;
    const bool torn = point % 2 == 1;
    SCOPED_TRACE("killed at write " + std::to_string(write) + " of " + std::to_string(whole.writes) + (torn ? ", torn" : ""));
    disc.reset();
    const RunResult killed =
        disc.put({{"REPACK_TEST_SIGNAL_AT_WRITE", std::to_string(write)}, {"REPACK_TEST_SIGNAL", torn ? "TORN" : "KILL"}});
    ASSERT_EQ(killed.status, 128 + 9) << killed.out;
    const bool hadJournal = exists(disc.journal);
    const Bytes left = readFile(disc.image);
    halfWritten += left != disc.original && left != whole.result;
    if (!hadJournal) {
      EXPECT_TRUE(left == disc.original) << "written before its journal was in place";
    }

    const RunResult next = run({tool(), "ls", disc.image});
    ASSERT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(next.out.rfind(disc.image + ": rolled back a put", 0) == 0, hadJournal) << next.out;
    EXPECT_TRUE(readFile(disc.image) == disc.original);
    EXPECT_FALSE(exists(disc.journal));
  }
  EXPECT_GT(halfWritten, 3) << "too few kills fell into the writing of the image";
}

// A caught signal lets the write in progress end, then rolls back at once,
// the same signal sent again at each of the rollback's writes; the mark
// that the check passed is the last write, after which the put is complete.
TEST_P(StoppedRawPut, SignalledAtAnyWriteRestoresTheImageAtOnce) {
  const RawCase& c = GetParam();
  RawDisc disc(c.mode, c.hostSize);
  const CountedPut whole = countedPut(disc);
  for (const char* signal : {"TERM", "INT", "HUP"}) {
    for (std::uint64_t write = 1; write <= whole.writes; ++write) {
      SCOPED_TRACE(std::string("SIG") + signal + " at write " + std::to_string(write) + " of " + std::to_string(whole.writes));
      disc.reset();
      const RunResult stopped = disc.put({{"REPACK_TEST_SIGNAL_AT_WRITE", std::to_string(write)}, {"REPACK_TEST_SIGNAL", signal}});
      EXPECT_FALSE(exists(disc.journal));
      EXPECT_FALSE(exists(disc.journal + ".tmp"));
      if (write == whole.writes) {
        EXPECT_EQ(stopped.status, 0) << stopped.out;
        EXPECT_TRUE(readFile(disc.image) == whole.result);
        continue;
      }
      ASSERT_EQ(stopped.status, 7) << stopped.out;
      const std::string interrupted = "error: " + disc.image + ": the put was interrupted by SIG" + signal;
      const std::string line = lines(stopped.out).back();
      const bool beforeJournal = line == interrupted + " while saving its journal; nothing was written to the image";
      EXPECT_TRUE(beforeJournal || line == interrupted + "; image restored") << line;
      if (write == 1) {
        EXPECT_TRUE(beforeJournal) << line;
      }
      if (write == whole.writes - 1) {
        EXPECT_FALSE(beforeJournal) << line;
      }
      EXPECT_TRUE(readFile(disc.image) == disc.original);
      if (write % 4 != 1) continue;  // a few of them: the next command finds nothing to do
      const RunResult next = run({tool(), "ls", disc.image});
      EXPECT_EQ(next.status, 0) << next.out;
      EXPECT_EQ(next.out.find("rolled back"), std::string::npos) << next.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StoppedRawPut,
                         testing::Values(RawCase{"Mode1InPlace", cd::SectorMode::Mode1, 5 * 1024 * 1024 + 300},
                                         RawCase{"Mode1Moved", cd::SectorMode::Mode1, 9 * 1024 * 1024 + 300},
                                         RawCase{"Mode2InPlace", cd::SectorMode::Mode2Form1, 5 * 1024 * 1024 + 300},
                                         RawCase{"Mode2Moved", cd::SectorMode::Mode2Form1, 9 * 1024 * 1024 + 300}),
                         [](const testing::TestParamInfo<RawCase>& info) { return std::string(info.param.name); });

// A raw image grows by its last file, growing in place, and its old end
// lies inside a 512-byte unit. Killed after writing, its next command's rollback writes
// the old bytes back and is killed at its cut, or its cut fails: the unit
// across the old end then holds the old bytes up to there and new ones
// after, which the command after it must take for old, and cut.
TEST(RawPut, ARollbackStoppedAtItsCutIsFinishedByTheNextCommand) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  // Moved to the end by a first put, the file then grows in place there.
  RawDisc disc(cd::SectorMode::Mode1, 9 * 1024 * 1024 + 300);
  ASSERT_EQ(run({tool(), "put", disc.image, "BIG.BIN", disc.host}).status, 0);
  disc.original = readFile(disc.image);
  writeFile(disc.host, patternBytes(10 * 1024 * 1024, 4));
  ASSERT_NE(disc.original.size() % 512, 0u);
  const CountedPut whole = countedPut(disc);
  ASSERT_GT(whole.result.size(), disc.original.size());
  for (const char* stop : {"signal=SIGKILL", "error=EIO", "error=EPERM"}) {
    SCOPED_TRACE(stop);
    disc.reset();
    // Stopped before its last write, the mark: the image holds the result.
    ASSERT_EQ(disc.put({{"REPACK_TEST_SIGNAL_AT_WRITE", std::to_string(whole.writes)}}).status, 128 + 9);
    const RunResult cut = run(injected({tool(), "ls", disc.image}, {"ftruncate:" + std::string(stop) + ":when=1"}));
    EXPECT_NE(cut.status, 0) << cut.out;
    ASSERT_TRUE(exists(disc.journal));
    const Bytes left = readFile(disc.image);
    ASSERT_EQ(left.size(), whole.result.size()) << "cut after all";
    EXPECT_TRUE(std::equal(disc.original.begin(), disc.original.end(), left.begin())) << "the old bytes are not all back";
    const RunResult next = run({tool(), "ls", disc.image});
    ASSERT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(next.out.rfind(disc.image + ": rolled back a put", 0), 0u) << next.out;
    EXPECT_TRUE(readFile(disc.image) == disc.original);
    EXPECT_FALSE(exists(disc.journal));
  }
}

std::uint64_t le64(const Bytes& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// The journal's largest region: [offset, offset + length).
std::pair<std::uint64_t, std::uint64_t> largestRegion(const Bytes& journal) {
  const std::size_t nameLength = static_cast<std::size_t>(le64(journal, 40) & 0xFFFFFFFF);
  const std::size_t countAt = 44 + nameLength;
  const std::size_t count = static_cast<std::size_t>(le64(journal, countAt) & 0xFFFFFFFF);
  std::pair<std::uint64_t, std::uint64_t> largest{0, 0};
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = countAt + 4 + i * (journal[7] >= 6 ? 32 : 24);  // clone fields from version 6 on
    if (le64(journal, at + 8) > largest.second) largest = {le64(journal, at), le64(journal, at + 8)};
  }
  return largest;
}

// Where the journal's region table starts, and how many regions it holds.
std::pair<std::size_t, std::size_t> regionTable(const Bytes& journal) {
  const std::size_t countAt = 44 + static_cast<std::size_t>(le64(journal, 40) & 0xFFFFFFFF);
  return {countAt + 4, static_cast<std::size_t>(le64(journal, countAt) & 0xFFFFFFFF)};
}

// The same journal (of a put with no cue sheet and no clones) as version
// 3 or 5 wrote it: its version byte, no clone fields, for version 3 no cue
// sheet part either, and so its checksum differ.
Bytes asVersion(Bytes journal, std::uint8_t version) {
  const auto [table, count] = regionTable(journal);
  const std::size_t blockSizeAt = table + count * 32;
  EXPECT_EQ(le64(journal, blockSizeAt) & 0xFFFFFFFF, 0u) << "a clone block size given";
  EXPECT_EQ(le64(journal, blockSizeAt + 4) & 0xFFFFFFFF, 0u) << "a cue sheet named";
  const auto at = [&journal](std::size_t offset) { return journal.begin() + static_cast<std::ptrdiff_t>(offset); };
  journal.erase(at(blockSizeAt), at(blockSizeAt + (version == 3 ? 8 : 4)));
  for (std::size_t i = count; i-- > 0;) {
    EXPECT_EQ(le64(journal, table + i * 32 + 24), 0u) << "a region kept as a clone";
    journal.erase(at(table + i * 32 + 24), at(table + i * 32 + 32));
  }
  journal[7] = version;
  const std::size_t checked = journal.size() - 5;
  const std::uint32_t crc = crc32c(journal.data(), checked);
  for (std::size_t i = 0; i < 4; ++i) journal[checked + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return journal;
}

Bytes asVersion3(const Bytes& journal) { return asVersion(journal, 3); }

// A journal of the version before clones still rolls back a put stopped
// before its commit point, and completes one marked past it.
TEST(PreviousJournal, OfTheVersionBeforeClonesIsRecovered) {
  RawDisc disc(cd::SectorMode::Mode1, 5 * 1024 * 1024 + 300);
  const CountedPut whole = countedPut(disc);
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "after the commit point" : "before the commit point");
    disc.reset();
    // Stopped before its last write, the mark: the image holds the result.
    ASSERT_EQ(disc.put({{"REPACK_TEST_SIGNAL_AT_WRITE", std::to_string(whole.writes)}}).status, 128 + 9);
    Bytes journal = asVersion(readFile(disc.journal), 5);
    journal.back() = committed ? 1 : 0;  // the state byte, outside the checksum
    writeFile(disc.journal, journal);
    const RunResult next = run({tool(), "ls", disc.image});
    ASSERT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(next.out.rfind(disc.image + (committed ? ": completed a put" : ": rolled back a put"), 0), 0u) << next.out;
    EXPECT_TRUE(readFile(disc.image) == (committed ? whole.result : disc.original));
    EXPECT_FALSE(exists(disc.journal));
  }
}

// A put of the previous version ended its chunks a megabyte into each
// region, inside a raw sector and a 512-byte unit: its journals must
// still roll back what a crash there left, and only those.
TEST(PreviousJournal, RollsBackAPutCutWhereItsChunksEnded) {
  RawDisc disc(cd::SectorMode::Mode1, 5 * 1024 * 1024 + 300);
  const CountedPut whole = countedPut(disc);
  for (const bool newBeforeCut : {true, false}) {  // cut in writing, or in rolling back
    SCOPED_TRACE(newBeforeCut ? "new bytes before the cut" : "old bytes before the cut");
    disc.reset();
    // Stopped before its last write, the mark: the image holds the result.
    ASSERT_EQ(disc.put({{"REPACK_TEST_SIGNAL_AT_WRITE", std::to_string(whole.writes)}}).status, 128 + 9);
    const Bytes journal = readFile(disc.journal);
    const auto [offset, length] = largestRegion(journal);
    const std::uint64_t cut = offset + 1024 * 1024;
    ASSERT_NE(cut % 512, 0u);
    Bytes image = whole.result;
    const std::uint64_t from = newBeforeCut ? cut : offset, to = newBeforeCut ? offset + length : cut;
    std::copy(disc.original.begin() + static_cast<std::ptrdiff_t>(from), disc.original.begin() + static_cast<std::ptrdiff_t>(to),
              image.begin() + static_cast<std::ptrdiff_t>(from));
    writeFile(disc.image, image);

    // Its own writes never end there: to this version's journal that is a change.
    const RunResult refused = run({tool(), "ls", disc.image});
    EXPECT_EQ(refused.status, 8) << refused.out;
    EXPECT_NE(refused.out.find(" hold neither their old nor their new bytes"), std::string::npos) << refused.out;
    EXPECT_TRUE(readFile(disc.image) == image);

    writeFile(disc.journal, asVersion3(journal));
    const RunResult next = run({tool(), "ls", disc.image});
    ASSERT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(next.out.rfind(disc.image + ": rolled back a put", 0), 0u) << next.out;
    EXPECT_TRUE(readFile(disc.image) == disc.original);
  }
}

// A previous version's journal still tells a change made by someone else.
TEST(PreviousJournal, RefusesAnImageChangedBesideTheCut) {
  RawDisc disc(cd::SectorMode::Mode1, 5 * 1024 * 1024 + 300);
  const CountedPut whole = countedPut(disc);
  ASSERT_EQ(disc.put({{"REPACK_TEST_SIGNAL_AT_WRITE", std::to_string(whole.writes)}}).status, 128 + 9);
  const Bytes journal = asVersion3(readFile(disc.journal));
  writeFile(disc.journal, journal);
  const auto [offset, length] = largestRegion(journal);
  Bytes image = readFile(disc.image);
  image[offset + 2 * 1024 * 1024 + 4000] ^= 0x20;  // well away from any cut
  writeFile(disc.image, image);
  const RunResult refused = run({tool(), "ls", disc.image});
  EXPECT_EQ(refused.status, 8) << refused.out;
  EXPECT_TRUE(readFile(disc.image) == image);
  EXPECT_TRUE(readFile(disc.journal) == journal);
}

// Another program cutting the image short while the put writes makes the
// layout fail (Damage, not a Failure): the image is restored at once all
// the same, with a write's status, not left beside its journal.
TEST(RawPut, CutShortByAnotherProgramIsRestoredAtOnce) {
  RawDisc disc(cd::SectorMode::Mode1, 5 * 1024 * 1024 + 300);
  const CountedPut whole = countedPut(disc);
  ASSERT_EQ(disc.put({{"REPACK_TEST_SIGNAL_AT_WRITE", std::to_string(whole.writes)}}).status, 128 + 9);
  const Bytes journal = readFile(disc.journal);
  const auto [offset, length] = largestRegion(journal);
  disc.reset();
  // Paused in the writing of the file's sectors; cut inside the sectors to come.
  const std::uint64_t pauseAt = journal.size() + 2 * 1024 * 1024;
  const std::uint64_t cut = offset + length - 2 * 1024 * 1024;
  RunOptions pause;
  pause.environment.push_back({"REPACK_TEST_PAUSE_AFTER", std::to_string(pauseAt)});
  Background put({killableTool(), "put", disc.image, "BIG.BIN", disc.host}, pause);
  ASSERT_TRUE(put.waitForLine("paused")) << put.finish().out;
  std::filesystem::resize_file(disc.image, cut);
  const RunResult result = put.finish();
  EXPECT_EQ(result.status, 7) << result.out;
  const std::string line = lines(result.out).back();
  EXPECT_EQ(line.rfind("error: " + disc.image + ": raw sector ", 0), 0u) << line;
  EXPECT_NE(line.find(" lies past the end of the image; image restored"), std::string::npos) << line;
  EXPECT_FALSE(exists(disc.journal));
  const Bytes restored = readFile(disc.image);
  ASSERT_EQ(restored.size(), disc.original.size());
  EXPECT_TRUE(std::equal(restored.begin(), restored.begin() + static_cast<std::ptrdiff_t>(offset + length),
                         disc.original.begin()))
      << "the journaled bytes are not all back";
}

// Chunks of a put split raw sectors wherever a megabyte ends; a sector
// encoded again from what the chunk before wrote of it kept stale parity.
// Every sector must read as a fresh encoding of the put's result would.
TEST(RawPut, LeavesEverySectorAsAFreshEncodingOfTheResult) {
  for (const std::size_t hostSize : {std::size_t{5 * 1024 * 1024 + 300}, std::size_t{9 * 1024 * 1024 + 300}}) {
    SCOPED_TRACE("host of " + std::to_string(hostSize) + " bytes");
    RawDisc disc(cd::SectorMode::Mode1, hostSize);
    const RunResult raw = run({tool(), "put", disc.image, "BIG.BIN", disc.host});
    ASSERT_EQ(raw.status, 0) << raw.out;
    const RunResult plain = run({tool(), "put", disc.iso, "BIG.BIN", disc.host});
    ASSERT_EQ(plain.status, 0) << plain.out;
    fixtures::isoToRaw(disc.iso, disc.dir / "expected.bin", disc.dir / "expected.cue", cd::SectorMode::Mode1);
    const auto wrong = differences(readFile(disc.image), readFile(disc.dir / "expected.bin"));
    EXPECT_TRUE(wrong.empty()) << "first wrong byte " << wrong.front().first << " in sector " << wrong.front().first / 2352;
  }
}

}  // namespace
}  // namespace repack::test
