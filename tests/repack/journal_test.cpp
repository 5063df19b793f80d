// A put that is stopped part way (as by a crash) is rolled back by the
// next command to the exact original; a write that fails is rolled back at
// once; a journal that cannot be trusted stops every command.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/crc.h"
#include "disc_fixtures.h"
#include "support.h"

namespace repack::test {
namespace {

struct Disc : fixtures::Disc {
  std::string host;

  explicit Disc(std::size_t hostSize)
      : fixtures::Disc(fixtures::twoFiles(), {"-R", "-J"}), host(fixtures::Disc::host(patternBytes(hostSize, 3))) {}

  RunResult killablePut(const std::string& variable, std::uint64_t bytes, const RunOptions& extra = {}) {
    RunOptions options = extra;
    options.environment.push_back({variable, std::to_string(bytes)});
    return run({killableTool(), "put", image, "DATA/LOGO.INT", host}, options);
  }
};

struct KillCase {
  const char* name;
  std::size_t hostSize;  // 5000 fits in place, 9000 moves
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

class KilledPut : public testing::TestWithParam<KillCase> {};

TEST_P(KilledPut, IsRolledBackByTheNextCommandToTheExactOriginal) {
  const KillCase& c = GetParam();
  int modifiedBeforeRecovery = 0;
  for (std::uint64_t stopAfter : {0, 1, 64, 200, 1000, 4000, 6300, 6400, 9000, 12000, 12500}) {
    SCOPED_TRACE("stopped after " + std::to_string(stopAfter) + " bytes");
    Disc disc(c.hostSize);
    const RunResult killed = disc.killablePut("REPACK_TEST_STOP_AFTER", stopAfter);
    if (killed.status == 0) continue;  // the put needed fewer bytes than that
    ASSERT_EQ(killed.status, 99) << killed.out;
    const bool hadJournal = exists(disc.journal);
    modifiedBeforeRecovery += readFile(disc.image) != disc.original;
    if (!hadJournal) {
      EXPECT_TRUE(readFile(disc.image) == disc.original) << "written before its journal was in place";
    }

    const RunResult next = run({tool(), "ls", disc.image, "DATA"});
    ASSERT_EQ(next.status, 0) << next.out;
    if (hadJournal) {
      EXPECT_EQ(lines(next.out).front().rfind(disc.image + ": rolled back a put that was interrupted ", 0), 0u) << next.out;
    } else {
      EXPECT_EQ(next.out.find("rolled back"), std::string::npos);
    }
    EXPECT_TRUE(readFile(disc.image) == disc.original);
    EXPECT_FALSE(exists(disc.journal));
    EXPECT_FALSE(exists(disc.journal + ".tmp"));
  }
  EXPECT_GT(modifiedBeforeRecovery, 0) << "no stop point fell into the writing of the image";
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledPut, testing::Values(KillCase{"InPlace", 5000}, KillCase{"Relocating", 9000}),
                         [](const testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

TEST(FailedWrite, IsRolledBackAtOnce) {
  Disc disc(5000);
  const RunResult result = disc.killablePut("REPACK_TEST_FAIL_ONCE_AFTER", 9000);
  EXPECT_EQ(result.status, 7);
  EXPECT_EQ(result.out, "error: " + disc.image + ": write failed: input/output error; image restored\n");
  EXPECT_TRUE(readFile(disc.image) == disc.original);
  EXPECT_FALSE(exists(disc.journal));
}

// Nothing was written to the image: that is no failed put (status 7).
TEST(FailedWrite, OfTheJournalLeavesTheImageUntouchedAndNoFileBehind) {
  Disc disc(5000);
  const RunResult result = disc.killablePut("REPACK_TEST_FAIL_ONCE_AFTER", 10);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "error: " + disc.journal + ".tmp: write failed: input/output error; nothing was written to the image\n");
  EXPECT_TRUE(readFile(disc.image) == disc.original);
  EXPECT_FALSE(exists(disc.journal));
  EXPECT_FALSE(exists(disc.journal + ".tmp"));
}

TEST(FailedWrite, ThatCannotBeUndoneKeepsTheJournalForTheNextCommand) {
  Disc disc(5000);
  const RunResult result = disc.killablePut("REPACK_TEST_FAIL_AFTER", 9000);
  EXPECT_EQ(result.status, 7);
  EXPECT_EQ(result.out, "error: " + disc.image + ": write failed: input/output error; restoring failed too (" + disc.image +
                            ": write failed: input/output error); the next repack command on this image restores it from " +
                            disc.journal + "\n");
  ASSERT_TRUE(exists(disc.journal));
  EXPECT_EQ(run({tool(), "ls", disc.image}).status, 0);
  EXPECT_TRUE(readFile(disc.image) == disc.original);
  EXPECT_FALSE(exists(disc.journal));
}

// A small file system of its own, where the test may mount one.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    mounted_ = run({"mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", folder_}).status == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) run({"umount", folder_});
  }
  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

TEST(FailedWrite, IsForeseenWhenTheFileSystemHasNoRoomAndNothingIsWritten) {
  Disc disc(5000);
  SmallFileSystem small(disc.dir / "small");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  const std::string image = disc.dir / "small/disc.iso";
  writeFile(image, disc.original);
  writeFile(disc.host, patternBytes(400000, 4));
  const RunResult result = run({tool(), "put", image, "DATA/LOGO.INT", disc.host});
  EXPECT_EQ(result.status, 6);
  EXPECT_EQ(lines(result.out).back().rfind("error: " + image + ": not enough free space on its file system: the put needs ", 0), 0u)
      << result.out;
  EXPECT_TRUE(readFile(image) == disc.original);
  EXPECT_FALSE(exists(image + ".repack-journal"));
  EXPECT_FALSE(exists(image + ".repack-journal.tmp"));
  // The dry run makes the same check.
  const RunResult dryRun = run({tool(), "put", "--dry-run", image, "DATA/LOGO.INT", disc.host});
  EXPECT_EQ(dryRun.status, 6);
  EXPECT_EQ(lines(dryRun.out).back(), lines(result.out).back());
}

// A second command must not take a put in progress for an interrupted one.
TEST(Concurrency, ACommandOnAnImageInUseStopsAndTouchesNothing) {
  Disc disc(5000);
  const int held = ::open(disc.image.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);  // as a running repack holds it
  for (const std::string command : {"put", "get"}) {
    const RunResult result = run({tool(), command, disc.image, "DATA/LOGO.INT", command == "put" ? disc.host : disc.dir / "out.bin"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "error: " + disc.image + ": another repack command is working on this image\n");
  }
  ::close(held);
  EXPECT_TRUE(readFile(disc.image) == disc.original);
  EXPECT_FALSE(exists(disc.dir / "out.bin"));
}

// A real limit of the system, not a hook: the file may not grow.
TEST(FailedWrite, ImageThatMayNotGrowIsRestored) {
  Disc disc(9000);
  RunOptions options;
  options.fileSizeLimit = disc.original.size();
  const RunResult result = run({tool(), "put", disc.image, "DATA/LOGO.INT", disc.host}, options);
  EXPECT_EQ(result.status, 7);
  EXPECT_EQ(lines(result.out).back(), "error: " + disc.image + ": cannot set length: file too large; image restored");
  EXPECT_TRUE(readFile(disc.image) == disc.original);
  EXPECT_FALSE(exists(disc.journal));
}

// A journal left by a put stopped half way through writing the image.
Disc& interrupted(Disc& disc) {
  EXPECT_EQ(disc.killablePut("REPACK_TEST_STOP_AFTER", 9000).status, 99);
  EXPECT_TRUE(exists(disc.journal));
  return disc;
}

struct JournalCase {
  const char* name;
  std::function<std::string(Disc&)> spoil;  // spoils the journal, gives the expected reason
};

void PrintTo(const JournalCase& c, std::ostream* out) { *out << c.name; }

class UntrustedJournal : public testing::TestWithParam<JournalCase> {};

TEST_P(UntrustedJournal, StopsTheCommandAndLeavesBothFilesAlone) {
  Disc disc(5000);
  interrupted(disc);
  const std::string reason = GetParam().spoil(disc);
  const Bytes image = readFile(disc.image);
  const Bytes journal = readFile(disc.journal);

  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"ls", disc.image}, {"put", disc.image, "DATA/LOGO.INT", disc.host}}) {
    std::vector<std::string> argv{tool()};
    argv.insert(argv.end(), command.begin(), command.end());
    const RunResult result = run(argv);
    EXPECT_EQ(result.status, 8);
    EXPECT_EQ(result.out, "error: " + disc.journal + ": " + reason + "\n");
    EXPECT_TRUE(readFile(disc.image) == image);
    EXPECT_TRUE(readFile(disc.journal) == journal);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UntrustedJournal,
    testing::Values(
        JournalCase{"FlippedByte",
                    [](Disc& disc) {
                      Bytes journal = readFile(disc.journal);
                      journal[journal.size() / 2] ^= 0x40;
                      writeFile(disc.journal, journal);
                      return std::string("journal is damaged: its checksum does not match; image and journal left alone");
                    }},
        JournalCase{"Cut",
                    [](Disc& disc) {
                      Bytes journal = readFile(disc.journal);
                      journal.resize(5);
                      writeFile(disc.journal, journal);
                      return std::string("journal is damaged: not a repack journal of this version; image and journal left alone");
                    }},
        JournalCase{"CutInItsListOfRegions",
                    [](Disc& disc) {
                      // Magic, lengths, identity, the name "disc.iso" and the region count.
                      constexpr std::size_t kRegionsAt = 8 + 8 + 8 + 8 + 8 + 4 + 8 + 4;
                      Bytes journal = readFile(disc.journal);
                      journal.resize(kRegionsAt + 4);
                      writeFile(disc.journal, journal);
                      return "journal is damaged: the journal ends early at byte " + std::to_string(kRegionsAt) +
                             "; image and journal left alone";
                    }},
        JournalCase{"OfAnotherImage",
                    [](Disc& disc) {
                      std::filesystem::rename(disc.journal, disc.dir / "other.iso.repack-journal");
                      std::filesystem::copy_file(disc.image, disc.dir / "other.iso");
                      disc.image = disc.dir / "other.iso";
                      disc.journal = disc.image + ".repack-journal";
                      return "journal does not belong to " + disc.image +
                             ": it was written for an image named disc.iso; image and journal left alone; if " + disc.image +
                             " is known to be good, move " + disc.journal + " away and try again";
                    }}),
    [](const testing::TestParamInfo<JournalCase>& info) { return std::string(info.param.name); });

TEST(KilledPut, OnAnImageNoLongerWritableIsReportedAndLeftForLater) {
  Disc disc(5000);
  interrupted(disc);
  const RunOptions options = asOrdinaryUser(disc.dir.path(), {disc.image, disc.journal});
  std::filesystem::permissions(disc.image, std::filesystem::perms::owner_read | std::filesystem::perms::others_read);
  const Bytes image = readFile(disc.image);
  const Bytes journal = readFile(disc.journal);
  const RunResult result = run({tool(), "ls", disc.image}, options);
  if (couldNotStart(options, result)) GTEST_SKIP() << "the tool cannot be run as an ordinary user from this build folder";
  EXPECT_EQ(result.status, 7);
  EXPECT_EQ(result.out, "error: " + disc.image + ": cannot roll back the interrupted put that " + disc.journal +
                            " records: cannot open: permission denied\n");
  EXPECT_TRUE(readFile(disc.image) == image);
  EXPECT_TRUE(readFile(disc.journal) == journal);
}

// The byte position of a file's data in the image, as isoinfo lists it.
std::uint64_t dataAt(const Disc& disc) { return std::uint64_t{lbaOf(disc.image, "LOGO.INT")} * 2048; }

struct ChangedImageCase {
  const char* name;
  // Changes the image after the crash; gives the start of the line expected.
  std::function<std::string(Disc&)> change;
};

void PrintTo(const ChangedImageCase& c, std::ostream* out) { *out << c.name; }

class ChangedAfterCrash : public testing::TestWithParam<ChangedImageCase> {};

// The journal's bytes belong to the image as the crash left it: written
// into an image that changed since, they would mix two discs.
TEST_P(ChangedAfterCrash, IsNotRolledBackAndKeepsImageAndJournal) {
  Disc disc(5000);
  interrupted(disc);
  const std::string expected = GetParam().change(disc);
  const Bytes image = readFile(disc.image);
  const Bytes journal = readFile(disc.journal);
  const RunResult result = run({tool(), "ls", disc.image});
  EXPECT_EQ(result.status, 8);
  EXPECT_EQ(result.out.rfind(expected, 0), 0u) << result.out;
  EXPECT_TRUE(readFile(disc.image) == image);
  EXPECT_TRUE(readFile(disc.journal) == journal);
}

std::string changedLine(const Disc& disc, const std::string& bytes) {
  return "error: " + disc.image + ": changed after the put that " + disc.journal + " records was interrupted: " +
         bytes + " hold neither their old nor their new bytes; nothing written, the journal was kept\n";
}

// Another disc of the same size, made by genisoimage over the same file.
void rebuild(Disc& disc, unsigned seed) {
  makeTree(disc.dir / "other", {{"DATA/LOGO.INT", patternBytes(6000, seed)}, {"README.TXT", patternBytes(40, 2)}});
  genisoimage(disc.dir / "other.iso", disc.dir / "other", {"-R", "-J"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedAfterCrash,
    testing::Values(
        ChangedImageCase{"OneByteWritten",
                         [](Disc& disc) {
                           Bytes image = readFile(disc.image);
                           const std::uint64_t at = dataAt(disc) + 100;
                           image[at] ^= 0x01;
                           writeFile(disc.image, image);
                           const std::uint64_t unit = at / 512 * 512;
                           return changedLine(disc, "bytes " + std::to_string(unit) + " to " + std::to_string(unit + 511));
                         }},
        ChangedImageCase{"OneByteNotYetWritten",
                         [](Disc& disc) {
                           Bytes image = readFile(disc.image);
                           const std::uint64_t at = dataAt(disc) + 5000;
                           image[at] ^= 0x01;
                           writeFile(disc.image, image);
                           const std::uint64_t unit = at / 512 * 512;
                           return changedLine(disc, "bytes " + std::to_string(unit) + " to " + std::to_string(unit + 511));
                         }},
        ChangedImageCase{"RebuiltInTheSameFile",
                         [](Disc& disc) {
                           rebuild(disc, 9);
                           writeFile(disc.image, readFile(disc.dir / "other.iso"));  // same file, new bytes
                           return "error: " + disc.image + ": changed after the put that " + disc.journal +
                                  " records was interrupted: bytes ";
                         }},
        ChangedImageCase{"ReplacedByAnotherFile",
                         [](Disc& disc) {
                           rebuild(disc, 10);
                           std::filesystem::rename(disc.dir / "other.iso", disc.image);  // another file, same name
                           return "error: " + disc.journal + ": journal does not belong to " + disc.image +
                                  ": it was written for another file of that name (inode ";
                         }}),
    [](const testing::TestParamInfo<ChangedImageCase>& info) { return std::string(info.param.name); });

// A folder with the image's real file and a symbolic link to it elsewhere.
struct LinkedDisc : Disc {
  std::string link = dir / "other/link.iso";
  LinkedDisc() : Disc(5000) {
    std::filesystem::create_directories(dir / "other");
    std::filesystem::create_symlink(image, link);
  }
};

// Interrupted through one name of the image and recovered through the
// other: the journal lies beside the real file, whichever name is typed.
TEST(JournalThroughLinks, IsFoundByTheRealPathAndByTheLink) {
  for (const bool putThroughLink : {true, false}) {
    SCOPED_TRACE(putThroughLink ? "put through the link" : "put through the real path");
    LinkedDisc disc;
    RunOptions options;
    options.environment.push_back({"REPACK_TEST_STOP_AFTER", "9000"});
    const std::string putName = putThroughLink ? disc.link : disc.image;
    ASSERT_EQ(run({killableTool(), "put", putName, "DATA/LOGO.INT", disc.host}, options).status, 99);
    EXPECT_TRUE(exists(disc.journal));
    EXPECT_FALSE(exists(disc.link + ".repack-journal"));
    ASSERT_TRUE(readFile(disc.image) != disc.original);

    const std::string nextName = putThroughLink ? disc.image : disc.link;
    const RunResult next = run({tool(), "ls", nextName, "DATA"});
    ASSERT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(lines(next.out).front().rfind(nextName + ": rolled back a put that was interrupted while writing", 0), 0u)
        << next.out;
    EXPECT_TRUE(readFile(disc.image) == disc.original);
    EXPECT_FALSE(exists(disc.journal));
  }
}

// A second name of the same file would not see a journal beside the first:
// such an image is not written to at all.
TEST(JournalThroughLinks, AnImageOfSeveralNamesIsNotWritten) {
  Disc disc(5000);
  std::filesystem::create_directories(disc.dir / "other");
  std::filesystem::create_hard_link(disc.image, disc.dir / "other/twin.iso");
  const RunResult result = run({tool(), "put", disc.image, "DATA/LOGO.INT", disc.host});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "error: " + disc.image + ": has 2 names (hard links); a put interrupted through one of them could "
                                                 "not be rolled back through the others, so this tool does not write to it\n");
  EXPECT_TRUE(readFile(disc.image) == disc.original);
  EXPECT_FALSE(exists(disc.journal));
}

// Links planted by someone else at the journal's names: nothing is ever
// written through them.
TEST(JournalThroughLinks, APlantedLinkIsNeverWrittenThrough) {
  Disc disc(5000);
  const std::string victim = disc.dir / "victim.txt";
  const Bytes victimBytes = patternBytes(300, 9);
  writeFile(victim, victimBytes);

  // At the temporary name: the put goes on with a journal of its own.
  std::filesystem::create_symlink(victim, disc.journal + ".tmp");
  const RunResult put = run({tool(), "put", disc.image, "DATA/LOGO.INT", disc.host});
  EXPECT_EQ(put.status, 0) << put.out;
  EXPECT_TRUE(readFile(victim) == victimBytes);
  EXPECT_FALSE(exists(disc.journal + ".tmp"));

  // At the final name: it is no journal, and every command stops.
  const Bytes image = readFile(disc.image);
  std::filesystem::create_symlink(victim, disc.journal);
  const RunResult ls = run({tool(), "ls", disc.image});
  EXPECT_EQ(ls.status, 8);
  EXPECT_EQ(ls.out, "error: " + disc.journal + ": cannot open: too many levels of symbolic links; image and journal left alone\n");
  EXPECT_TRUE(readFile(disc.image) == image);
  EXPECT_TRUE(readFile(victim) == victimBytes);
  EXPECT_TRUE(std::filesystem::is_symlink(disc.journal));
}

// The temporary journal swapped for a link while the put writes it: the
// link is never written through, never taken for the journal, and the
// image is not touched.
TEST(JournalThroughLinks, ALinkSwappedInDuringThePutIsNeverTakenForTheJournal) {
  Disc disc(5000);
  const std::string victim = disc.dir / "victim.txt";
  const Bytes victimBytes = patternBytes(300, 9);
  writeFile(victim, victimBytes);
  RunOptions pause;
  pause.environment.push_back({"REPACK_TEST_PAUSE_AFTER", "0"});  // before the journal's first write
  Background put({killableTool(), "put", disc.image, "DATA/LOGO.INT", disc.host}, pause);
  ASSERT_TRUE(put.waitForLine("paused")) << put.finish().out;
  ASSERT_TRUE(exists(disc.journal + ".tmp"));
  std::filesystem::create_symlink(victim, disc.dir / "planted");
  std::filesystem::rename(disc.dir / "planted", disc.journal + ".tmp");  // as ln -sfn does it

  const RunResult result = put.finish();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(lines(result.out).back(), "error: " + disc.journal +
                                          ": was replaced by another file while being put in place; nothing was "
                                          "written to the image");
  EXPECT_TRUE(readFile(victim) == victimBytes);
  EXPECT_TRUE(readFile(disc.image) == disc.original);
  EXPECT_FALSE(exists(disc.journal));
  EXPECT_EQ(run({tool(), "ls", disc.image}).status, 0);
}

// A put stopped after the image was written whole: before its check had
// passed it is rolled back; once its journal is marked (the commit point)
// the next command completes it instead.
TEST(KilledPut, IsCompletedOnceItsCheckHadPassed) {
  // The fewest bytes after which the put no longer stops: all it writes.
  std::uint64_t low = 0, high = 100000;
  while (low + 1 < high) {
    Disc disc(5000);
    const std::uint64_t middle = (low + high) / 2;
    (disc.killablePut("REPACK_TEST_STOP_AFTER", middle).status == 0 ? high : low) = middle;
  }
  for (const bool checked : {false, true}) {
    Disc disc(5000);
    // The result of this disc's own put: another disc, made in another
    // second, carries other time stamps.
    const std::string twin = disc.dir / "twin.iso";
    std::filesystem::copy_file(disc.image, twin);
    ASSERT_EQ(run({tool(), "put", twin, "DATA/LOGO.INT", disc.host}).status, 0);
    const Bytes result = readFile(twin);
    // Stopped at the last write: the mark that the check passed.
    ASSERT_EQ(disc.killablePut("REPACK_TEST_STOP_AFTER", high - 1).status, 99);
    ASSERT_TRUE(exists(disc.journal));
    if (checked) {
      Bytes journal = readFile(disc.journal);
      journal.back() = 1;  // the mark itself, as that last write leaves it
      writeFile(disc.journal, journal);
    }
    const RunResult next = run({tool(), "ls", disc.image});
    ASSERT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(lines(next.out).front(),
              disc.image + (checked ? ": completed a put that was interrupted after its check had passed; the image holds its result"
                                    : ": rolled back a put that was interrupted after writing, before its check had passed; "
                                      "the image is as it was before"));
    EXPECT_TRUE(readFile(disc.image) == (checked ? result : disc.original));
    EXPECT_FALSE(exists(disc.journal));
  }
}

// A marked journal whose image no longer holds the whole result (a
// rollback that had begun) is rolled back all the same.
TEST(KilledPut, MarkedButNoLongerWholeIsRolledBack) {
  Disc disc(5000);
  interrupted(disc);
  Bytes journal = readFile(disc.journal);
  journal.back() = 1;
  writeFile(disc.journal, journal);
  const RunResult next = run({tool(), "ls", disc.image});
  ASSERT_EQ(next.status, 0) << next.out;
  EXPECT_EQ(lines(next.out).front(), disc.image + ": rolled back a put that was interrupted after its check had passed, "
                                                  "with the image no longer whole; the image is as it was before");
  EXPECT_TRUE(readFile(disc.image) == disc.original);
}

// The journal with its checksum made again over its bytes as they are.
Bytes resealed(Bytes journal) {
  const std::size_t checked = journal.size() - 5;  // checksum and state byte follow
  const std::uint32_t crc = crc32c(journal.data(), checked);
  for (std::size_t i = 0; i < 4; ++i) journal[checked + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return journal;
}

// A disc that comes back under another device number after a crash (a USB
// disc, loop devices in attach order) holds the same file: the journal's
// device no longer matters, its inode, the length and the bytes do.
TEST(KilledPut, IsRolledBackWhenTheDiscComesBackUnderAnotherDeviceNumber) {
  Disc disc(5000);
  interrupted(disc);
  constexpr std::size_t kDeviceAt = 8 + 8 + 8;  // magic, original and new length
  Bytes journal = readFile(disc.journal);
  journal[kDeviceAt] ^= 0x5A;
  writeFile(disc.journal, resealed(journal));
  const RunResult next = run({tool(), "ls", disc.image});
  ASSERT_EQ(next.status, 0) << next.out;
  EXPECT_EQ(lines(next.out).front().rfind(disc.image + ": rolled back a put that was interrupted while writing", 0), 0u) << next.out;
  EXPECT_TRUE(readFile(disc.image) == disc.original);
  EXPECT_FALSE(exists(disc.journal));
}

// A disc image on an exFAT drive through FUSE, the host file beside the
// test, and a put of it killed once it has written to the image.
struct DriveDisc : Disc {
  ExfatDrive drive;
  std::string image = drive / "disc.iso";
  std::string journal = image + ".repack-journal";

  DriveDisc() : Disc(5000) {
    writeFile(image, original);
    RunOptions stop;
    stop.environment.push_back({"REPACK_TEST_STOP_AFTER", "9000"});
    const RunResult killed = run({killableTool(), "put", image, "DATA/LOGO.INT", host}, stop);
    EXPECT_EQ(killed.status, 99) << killed.out;
    EXPECT_TRUE(exists(journal));
    EXPECT_TRUE(readFile(image) != original);
  }
};

std::uint64_t inodeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// Puts `bytes` in the image's place as a file of its own.
void replaceImage(const DriveDisc& disc, const Bytes& bytes) {
  writeFile(disc.drive / "other.iso", bytes);
  std::filesystem::rename(disc.drive / "other.iso", disc.image);
}

struct DriveCase {
  const char* name;
  // What happens between the kill and the next command; gives what the
  // image should then hold.
  std::function<Bytes(DriveDisc&)> between;
  int status;
  std::function<std::string(const DriveDisc&)> firstLine;  // of the next command
};

void PrintTo(const DriveCase& c, std::ostream* out) { *out << c.name; }

class KilledPutOnAFuseDrive : public testing::TestWithParam<DriveCase> {};

// There the inode numbers are FUSE's and not the drive's, and cannot tell
// the image from another file: what the journal holds of it does.
TEST_P(KilledPutOnAFuseDrive, IsRolledBackByWhatTheJournalHoldsOfTheImage) {
  const std::string missing = ExfatDrive::missingFromKernel();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const DriveCase& c = GetParam();
  DriveDisc disc;
  const Bytes expected = c.between(disc);
  const RunResult next = run({tool(), "ls", disc.image});
  EXPECT_EQ(next.status, c.status) << next.out;
  EXPECT_EQ(lines(next.out).front().substr(0, c.firstLine(disc).size()), c.firstLine(disc));
  EXPECT_TRUE(readFile(disc.image) == expected);
  EXPECT_EQ(exists(disc.journal), c.status != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KilledPutOnAFuseDrive,
    testing::Values(
        // As the drive is unplugged and plugged in again, and something
        // (a file manager) looks at the journal before the image.
        DriveCase{"Remounted",
                  [](DriveDisc& disc) {
                    const std::uint64_t before = inodeOf(disc.image);
                    disc.drive.remount();
                    inodeOf(disc.journal);
                    EXPECT_NE(inodeOf(disc.image), before) << "the remount kept the inode number";
                    return disc.original;
                  },
                  0,
                  [](const DriveDisc& disc) {
                    return disc.image + ": rolled back a put that was interrupted while writing; the image is as it was before";
                  }},
        // A byte-identical copy cannot be told from the image there.
        DriveCase{"ReplacedByACopyOfItsBytes",
                  [](DriveDisc& disc) {
                    replaceImage(disc, readFile(disc.image));
                    return disc.original;
                  },
                  0,
                  [](const DriveDisc& disc) {
                    return disc.image + ": rolled back a put that was interrupted while writing; the image is as it was before";
                  }},
        // The same length, but a unit holds neither the old bytes nor the new.
        DriveCase{"ReplacedByAnotherFile",
                  [](DriveDisc& disc) {
                    Bytes other = readFile(disc.image);
                    other[dataAt(disc) + 100] ^= 0x01;
                    replaceImage(disc, other);
                    return other;
                  },
                  8,
                  [](const DriveDisc& disc) {
                    return "error: " + disc.image + ": changed after the put that " + disc.journal + " records was interrupted: bytes ";
                  }}),
    [](const testing::TestParamInfo<DriveCase>& info) { return std::string(info.param.name); });

struct RewrittenHostCase {
  const char* name;
  bool keepsItsTime;  // the rewrite sets the old time of last modification again
  std::function<std::string(const Disc&)> reason;
};

void PrintTo(const RewrittenHostCase& c, std::ostream* out) { *out << c.name; }

class HostRewrittenDuringThePut : public testing::TestWithParam<RewrittenHostCase> {};

// Rewritten in place at the same length after the journal read it: the
// bytes the journal was made of must be the bytes written.
TEST_P(HostRewrittenDuringThePut, IsNoticedAndTheImageRestored) {
  const RewrittenHostCase& c = GetParam();
  Disc disc(5000);
  RunOptions pause;
  pause.environment.push_back({"REPACK_TEST_PAUSE_AFTER", "0"});  // the journal has read the host, written nothing
  Background put({killableTool(), "put", disc.image, "DATA/LOGO.INT", disc.host}, pause);
  ASSERT_TRUE(put.waitForLine("paused")) << put.finish().out;
  const auto time = std::filesystem::last_write_time(disc.host);
  {
    std::fstream host(disc.host, std::ios::in | std::ios::out | std::ios::binary);
    host.seekp(100);
    host.write("rewritten", 9);
  }
  if (c.keepsItsTime) std::filesystem::last_write_time(disc.host, time);
  const RunResult result = put.finish();
  EXPECT_EQ(result.status, 5) << result.out;
  EXPECT_EQ(lines(result.out).back(), "error: " + disc.image + ": " + c.reason(disc) + "; image restored");
  EXPECT_TRUE(readFile(disc.image) == disc.original);
  EXPECT_FALSE(exists(disc.journal));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostRewrittenDuringThePut,
    testing::Values(RewrittenHostCase{"WithANewTime", false,
                                      [](const Disc& disc) { return disc.host + ": was replaced or changed while the put ran"; }},
                    RewrittenHostCase{"KeepingItsTime", true,
                                      [](const Disc&) {
                                        return std::string("a host file changed while the put read it: the bytes written are "
                                                           "not those its journal was made of");
                                      }}),
    [](const testing::TestParamInfo<RewrittenHostCase>& info) { return std::string(info.param.name); });

// Host files whose bytes cannot be read as a put needs them.
TEST(HostFile, ThatIsNotARegularFileIsRefusedAtOnce) {
  Disc disc(5000);
  const std::string fifo = disc.dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& host : {fifo, std::string("/proc/version")}) {
    SCOPED_TRACE(host);
    const RunResult result = run({"timeout", "20", tool(), "put", disc.image, "DATA/LOGO.INT", host});
    EXPECT_EQ(result.status, 5) << result.out;
    EXPECT_EQ(lines(result.out).back().rfind("error: " + host + ": ", 0), 0u) << result.out;
    EXPECT_TRUE(readFile(disc.image) == disc.original);
    EXPECT_FALSE(exists(disc.journal));
  }
}

// A file of many chunks, its put stopped half way through the image and
// the rollback stopped half way too: the command after both restores the
// exact original.
TEST(KilledPut, OfAFileOfManyChunksAndThenItsRollbackEndsWithTheOriginal) {
  TempDir dir;
  const std::string image = dir / "big.iso";
  const std::string journal = image + ".repack-journal";
  constexpr std::size_t kSize = 5 * 1024 * 1024 + 1000;
  makeTree(dir / "tree", {{"BIG.BIN", patternBytes(kSize, 1)}, {"README.TXT", patternBytes(40, 2)}});
  genisoimage(image, dir / "tree", {"-R"});
  const Bytes original = readFile(image);
  writeFile(dir / "host.bin", patternBytes(kSize, 3));
  auto stoppedAfter = [](std::uint64_t bytes) {
    RunOptions options;
    options.environment.push_back({"REPACK_TEST_STOP_AFTER", std::to_string(bytes)});
    return options;
  };

  // The journal holds the original data (about kSize bytes), then the
  // image gets half of the new data.
  const RunResult put = run({killableTool(), "put", image, "BIG.BIN", dir / "host.bin"}, stoppedAfter(kSize + kSize / 2));
  ASSERT_EQ(put.status, 99) << put.out;
  ASSERT_TRUE(exists(journal));
  const Bytes torn = readFile(image);
  ASSERT_TRUE(torn != original);

  const RunResult rollback = run({killableTool(), "ls", image}, stoppedAfter(kSize / 4));
  ASSERT_EQ(rollback.status, 99) << rollback.out;
  ASSERT_TRUE(exists(journal));
  const Bytes halfRestored = readFile(image);
  ASSERT_TRUE(halfRestored != torn && halfRestored != original);

  const RunResult next = run({tool(), "ls", image});
  ASSERT_EQ(next.status, 0) << next.out;
  EXPECT_EQ(lines(next.out).front().rfind(image + ": rolled back a put that was interrupted while writing", 0), 0u)
      << next.out;
  EXPECT_TRUE(readFile(image) == original);
  EXPECT_FALSE(exists(journal));
}

}  // namespace
}  // namespace repack::test
