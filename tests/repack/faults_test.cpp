// System calls of a put made to fail (or the put killed at one), by
// strace's fault injection: each ends in a status and a line that say
// truthfully what became of the image, and the next command finds the
// image as that line says. The calls are found in a traced run first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "disc_fixtures.h"
#include "support.h"

namespace repack::test {
namespace {

struct Disc : fixtures::Disc {
  std::string host = fixtures::Disc::host(patternBytes(9000, 3));
  Bytes result;  // the image after the whole put

  Disc() : fixtures::Disc(fixtures::twoFiles(), {"-R", "-J"}) {}

  std::vector<std::string> put() const { return {tool(), "put", image, "DATA/LOGO.INT", host}; }
};

struct FaultCase {
  const char* name;
  const char* call;  // fsync, unlink or openat
  std::function<std::string(const Disc&)> text;  // in the line of that call
  int nth;
  const char* inject;  // error=EIO, signal=SIGKILL...
  int status;
  std::function<std::string(const Disc&)> line;  // the put's last line
  bool leavesResult;  // else the original
  bool journalStays;
  const char* nextLine;  // the next command's first line after the image's name, or ""
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class FaultInPut : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultInPut, EndsWithATruthfulStatusAndLine) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  const FaultCase& c = GetParam();
  Disc disc;
  const auto calls = traced(disc.put(), "fsync,unlink,openat", disc.dir / "trace.log");
  disc.result = readFile(disc.image);
  writeFile(disc.image, disc.original);
  const int number = callNumber(calls, c.call, c.text(disc), c.nth);
  ASSERT_GT(number, 0);

  std::vector<std::string> argv{"strace", "-qq", "-o", "/dev/null", "-e", std::string("trace=") + c.call,
                                "-e", std::string("inject=") + c.call + ":" + c.inject + ":when=" + std::to_string(number)};
  const std::vector<std::string> put = disc.put();
  argv.insert(argv.end(), put.begin(), put.end());
  const RunResult faulted = run(argv);
  EXPECT_EQ(faulted.status, c.status) << faulted.out;
  if (c.line) {
    EXPECT_EQ(lines(faulted.out).back(), c.line(disc));
  }
  EXPECT_TRUE(readFile(disc.image) == (c.leavesResult ? disc.result : disc.original));
  EXPECT_EQ(exists(disc.journal), c.journalStays);
  EXPECT_FALSE(exists(disc.journal + ".tmp"));

  const RunResult next = run({tool(), "ls", disc.image});
  EXPECT_EQ(next.status, 0) << next.out;
  if (*c.nextLine) {
    EXPECT_EQ(lines(next.out).front(), disc.image + ": " + c.nextLine);
  } else {
    EXPECT_EQ(next.out.find(disc.image + ": "), std::string::npos) << next.out;
  }
  EXPECT_TRUE(readFile(disc.image) == (c.leavesResult ? disc.result : disc.original));
  EXPECT_FALSE(exists(disc.journal));
}

std::string folderOf(const Disc& disc) { return disc.dir.path(); }
std::string temporaryOf(const Disc& disc) { return disc.journal + ".tmp"; }
std::string journalOf(const Disc& disc) { return disc.journal; }
std::string imageOf(const Disc& disc) { return disc.image; }

const char kEio[] = ": cannot flush to disk: input/output error";
const char kComplete[] = "; the put is complete, and the next repack command on this image finishes removing its journal";
const char kCompleted[] = "completed a put that was interrupted after its check had passed; the image holds its result";

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultInPut,
    testing::Values(
        // Before the image's first write: nothing was written, no journal stays.
        FaultCase{"JournalFlush", "fsync", temporaryOf, 1, "error=EIO", 1,
                  [](const Disc& d) { return "error: " + temporaryOf(d) + kEio + "; nothing was written to the image"; }, false,
                  false, ""},
        FaultCase{"FolderFlushAfterRename", "fsync", [](const Disc& d) { return folderOf(d) + ">)"; }, 1, "error=EIO", 1,
                  [](const Disc& d) { return "error: " + folderOf(d) + kEio + "; nothing was written to the image"; }, false,
                  false, ""},
        FaultCase{"JournalCreated", "openat", [](const Disc& d) { return temporaryOf(d) + "\", O_WRONLY|O_CREAT"; }, 1,
                  "error=EACCES", 1,
                  [](const Disc& d) {
                    return "error: " + imageOf(d) +
                           ": cannot create the undo journal beside the image, as its folder is not writable; nothing was "
                           "written to the image";
                  },
                  false, false, ""},
        FaultCase{"ImageOpenedForWriting", "openat", [](const Disc&) { return "disc.iso\", O_RDWR"; }, 1, "error=EPERM", 1,
                  [](const Disc& d) { return "error: " + imageOf(d) + ": cannot be opened for writing (it is read-only, or you may not write it); nothing was written"; },
                  false, false, ""},
        // Before the commit point: the image is restored at once.
        FaultCase{"ImageFlush", "fsync", [](const Disc& d) { return imageOf(d) + ">)"; }, 1, "error=EIO", 7,
                  [](const Disc& d) { return "error: " + imageOf(d) + kEio + "; image restored"; }, false, false, ""},
        FaultCase{"MarkFlush", "fsync", [](const Disc& d) { return journalOf(d) + ">)"; }, 1, "error=EIO", 7,
                  [](const Disc& d) { return "error: " + imageOf(d) + ": " + journalOf(d) + kEio + "; image restored"; }, false,
                  false, ""},
        // After it: the put is complete.
        FaultCase{"JournalRemoved", "unlink", [](const Disc& d) { return journalOf(d) + "\")"; }, 1, "error=EACCES", 0,
                  [](const Disc& d) {
                    return "warning: " + journalOf(d) + ": cannot remove the journal: permission denied" + kComplete;
                  },
                  true, true, kCompleted},
        FaultCase{"FolderFlushAfterRemoval", "fsync", [](const Disc& d) { return folderOf(d) + ">)"; }, 2, "error=EIO", 0,
                  [](const Disc& d) { return "warning: " + folderOf(d) + kEio + kComplete; }, true, false, ""},
        FaultCase{"KilledRemovingTheJournal", "unlink", [](const Disc& d) { return journalOf(d) + "\")"; }, 1,
                  "signal=SIGKILL", 128 + 9, nullptr, true, true, kCompleted}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A file system that will not set a file's length (fusefat answers EPERM
// to ftruncate, even to the length a file has): a put that must grow the
// image is refused before its first write, with no journal left, and the
// commands after it work, a put in place too.
using Wrap = std::function<std::vector<std::string>(std::vector<std::string>)>;

// `image` holds `original`, the disc's; `wrap` runs a command as the drive
// needs.
void expectGrowthRefusedAndTheRestWorking(const std::string& image, const std::string& host, const Bytes& original,
                                          const Wrap& wrap) {
  const std::string journal = image + ".repack-journal";
  const std::vector<std::string> put{tool(), "put", image, "DATA/LOGO.INT", host};
  writeFile(host, patternBytes(9000, 3));  // more than the file's own sectors
  const RunResult grown = run(wrap(put));
  EXPECT_EQ(grown.status, 1) << grown.out;
  ASSERT_FALSE(grown.out.empty());
  EXPECT_EQ(lines(grown.out).back(), "error: " + image + ": must grow, and its file system does not let a file's length be "
                                     "set (cannot set length: operation not permitted); nothing was written to the image");
  EXPECT_TRUE(readFile(image) == original);
  EXPECT_FALSE(exists(journal));
  EXPECT_FALSE(exists(journal + ".tmp"));
  const RunResult listed = run(wrap({tool(), "ls", image}));
  EXPECT_EQ(listed.status, 0) << listed.out;
  writeFile(host, patternBytes(5000, 4));  // fits in them
  const RunResult inPlace = run(wrap(put));
  EXPECT_EQ(inPlace.status, 0) << inPlace.out;
  EXPECT_TRUE(isoinfoExtract(image, "/DATA/LOGO.INT;1", "") == patternBytes(5000, 4));
  EXPECT_EQ(readFile(image).size(), original.size());
  EXPECT_FALSE(exists(journal));
}

TEST(LengthRefused, AGrowingPutIsRefusedBeforeAnyWrite) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  Disc disc;
  expectGrowthRefusedAndTheRestWorking(disc.image, disc.host, disc.original, [](std::vector<std::string> command) {
    return injected(command, {"ftruncate:error=EPERM"});
  });
}

// The same on a FAT drive of fusefat.
TEST(LengthRefused, OnAFatDriveOfFusefat) {
  if (!exists("/dev/fuse")) GTEST_SKIP() << "the kernel has no FUSE";
  Disc disc;
  runOk({"truncate", "-s", "32M", disc.dir / "fat.img"});
  runOk({"mkfs.vfat", disc.dir / "fat.img"});
  std::filesystem::create_directory(disc.dir / "mnt");
  // Through the shell: its daemon would hold run()'s pipes open.
  const std::string mount = "fusefat -o rw+ '" + disc.dir / "fat.img" + "' '" + disc.dir / "mnt" + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(mount.c_str()), 0) << mount;
  struct Unmount {
    std::string at;
    ~Unmount() { run({"fusermount", "-u", at}); }
  } unmount{disc.dir / "mnt"};
  const std::string image = disc.dir / "mnt/disc.iso";
  writeFile(image, disc.original);
  // The host stays off the drive, which refuses to cut a file it rewrites.
  expectGrowthRefusedAndTheRestWorking(image, disc.host, disc.original,
                                       [](std::vector<std::string> command) { return command; });
}

// A listing, a copy or a dry run (whose plan the window reads to decide
// whether to ask before a move) whose standard output cannot be written
// failed, and says so where it can be read.
TEST(UnwritableOutput, FailsWithOneLineOnStandardError) {
  Disc disc;
  for (const std::vector<std::string>& command : {std::vector<std::string>{"ls", disc.image},
                                                  {"ls", "-R", disc.image},
                                                  {"get", disc.image, "DATA/LOGO.INT", disc.dir / "out.bin"},
                                                  {"put", "--dry-run", disc.image, "DATA/LOGO.INT", disc.host}}) {
    SCOPED_TRACE(command.front() + " " + command[1]);
    std::filesystem::remove(disc.dir / "out.bin");
    std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", tool()};
    argv.insert(argv.end(), command.begin(), command.end());
    const RunResult result = run(argv);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "error: cannot write to standard output: no space left on device\n");
  }
  // A put's status says what became of the image: it holds the new file.
  std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", tool()};
  const std::vector<std::string> put = disc.put();
  argv.insert(argv.end(), put.begin() + 1, put.end());
  const RunResult result = run(argv);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "error: cannot write to standard output: no space left on device\n");
  EXPECT_TRUE(readFile(disc.image) != disc.original);
  EXPECT_FALSE(exists(disc.journal));
}

}  // namespace
}  // namespace repack::test
