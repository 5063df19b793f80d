// get and extract write a file that appears under its name only once it is
// whole, and extract writes only into the folder it was given: a signal, a
// file that takes the name meanwhile or a folder swapped for a link leave
// no part of a file where it would pass for the whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support.h"

namespace repack::test {
namespace {

namespace fs = std::filesystem;

// A disc whose big file takes three writes of a megabyte to copy out, after
// a small one that takes one.
struct Disc {
  TempDir dir;
  std::string image = dir / "disc.iso";
  Bytes small = patternBytes(100, 1);
  Bytes big = patternBytes(3'000'000, 2);

  Disc() {
    makeTree(dir / "tree", {{"A.TXT", small}, {"BIG.BIN", big}});
    genisoimage(image, dir / "tree", {});
  }
};

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

enum class Where { Here, ExfatDrive };

struct StopCase {
  const char* name;
  bool extract;  // else get
  int signal;
  Where where;  // exFAT has no O_TMPFILE: the file is written under a temporary name
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class StoppedReadingOut : public testing::TestWithParam<StopCase> {};

TEST_P(StoppedReadingOut, LeavesNoPartOfTheFileAndEndsAsTheSignalAsks) {
  const StopCase& c = GetParam();
  std::optional<ExfatDrive> drive;
  if (c.where == Where::ExfatDrive) {
    const std::string missing = ExfatDrive::missingFromKernel();
    if (!missing.empty()) GTEST_SKIP() << missing;
    drive.emplace();
  }
  Disc disc;
  const std::string folder = drive ? drive->path() : disc.dir / "out";
  fs::create_directories(folder);
  const std::string target = c.extract ? folder + "/x" : folder + "/big.bin";
  // The signal comes at the second write of the big file: the small one's
  // single write comes first in an extract.
  const std::string at = c.extract ? "3" : "2";
  std::vector<std::string> argv{"strace", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64",
                                "-e", "inject=pwrite64:signal=" + std::to_string(c.signal) + ":when=" + at, tool()};
  if (c.extract) argv.insert(argv.end(), {"extract", disc.image, target});
  else argv.insert(argv.end(), {"get", disc.image, "BIG.BIN", target});
  const RunResult stopped = run(argv);
  EXPECT_EQ(stopped.status, 128 + c.signal) << stopped.out << stopped.err;
  if (c.extract) {
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"x"});
    EXPECT_EQ(namesIn(target), std::vector<std::string>{"A.TXT"});
    EXPECT_TRUE(readFile(target + "/A.TXT") == disc.small);
  } else {
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoppedReadingOut,
    testing::Values(StopCase{"GetInt", false, SIGINT, Where::Here}, StopCase{"GetTerm", false, SIGTERM, Where::Here},
                    StopCase{"GetHup", false, SIGHUP, Where::Here}, StopCase{"GetKill", false, SIGKILL, Where::Here},
                    StopCase{"ExtractInt", true, SIGINT, Where::Here}, StopCase{"ExtractTerm", true, SIGTERM, Where::Here},
                    StopCase{"ExtractKill", true, SIGKILL, Where::Here},
                    StopCase{"GetIntOnExfat", false, SIGINT, Where::ExfatDrive},
                    StopCase{"GetTermOnExfat", false, SIGTERM, Where::ExfatDrive},
                    StopCase{"GetHupOnExfat", false, SIGHUP, Where::ExfatDrive},
                    StopCase{"ExtractTermOnExfat", true, SIGTERM, Where::ExfatDrive},
                    StopCase{"ExtractHupOnExfat", true, SIGHUP, Where::ExfatDrive}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

struct TakenCase {
  const char* name;
  bool extract;
  int status;
  std::function<std::string(const Disc& disc, const std::string& out)> printed;  // after "paused"
};

void PrintTo(const TakenCase& c, std::ostream* out) { *out << c.name; }

class NameTakenMeanwhile : public testing::TestWithParam<TakenCase> {};

// Paused in the middle of the big file: its name is free until it is whole,
// and a file that takes it then is kept, not replaced.
TEST_P(NameTakenMeanwhile, IsLeftToTheFileThatTookIt) {
  const TakenCase& c = GetParam();
  Disc disc;
  const std::string out = disc.dir / "out";
  const std::string file = c.extract ? out + "/BIG.BIN" : out;
  RunOptions pause;
  pause.environment.push_back({"REPACK_TEST_PAUSE_AFTER", "1500000"});
  std::vector<std::string> argv{killableTool()};
  if (c.extract) argv.insert(argv.end(), {"extract", disc.image, out});
  else argv.insert(argv.end(), {"get", disc.image, "BIG.BIN", out});
  Background reading(argv, pause);
  ASSERT_TRUE(reading.waitForLine("paused"));
  EXPECT_FALSE(exists(file));
  writeFile(file, "theirs");
  const RunResult result = reading.finish();
  EXPECT_EQ(result.status, c.status) << result.out;
  EXPECT_EQ(result.out, "paused\n" + c.printed(disc, out));
  EXPECT_EQ(readFile(file), Bytes({'t', 'h', 'e', 'i', 'r', 's'}));
  EXPECT_EQ(namesIn(disc.dir.path()), (std::vector<std::string>{"disc.iso", "out", "tree"}));
  if (c.extract) {
    EXPECT_EQ(namesIn(out), (std::vector<std::string>{"A.TXT", "BIG.BIN"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameTakenMeanwhile,
    testing::Values(TakenCase{"Get", false, 5,
                              [](const Disc&, const std::string& out) {
                                return "error: " + out + ": exists already: another file took the name while it was written\n";
                              }},
                    TakenCase{"Extract", true, 9,
                              [](const Disc& disc, const std::string& out) {
                                return "warning: " + disc.image +
                                       ": /BIG.BIN not extracted: something of that name came to stand there while it was "
                                       "written\n" +
                                       disc.image + ": extracted 1 file (100 bytes) into " + out + ", skipped 1 entry\n";
                              }}),
    [](const testing::TestParamInfo<TakenCase>& info) { return std::string(info.param.name); });

// The folder extract has just made is swapped for a link to another one
// while strace holds the tool at the return of its mkdir: nothing goes
// through the link.
TEST(SwappedFolder, SendsNothingWhereTheLinkLeads) {
  Disc disc;
  const std::string out = disc.dir / "out", elsewhere = disc.dir / "elsewhere";
  fs::create_directory(elsewhere);
  Background extracting({"strace", "-qq", "-o", "/dev/null", "-e", "trace=mkdir", "-e", "inject=mkdir:delay_exit=1000000",
                         tool(), "extract", disc.image, out});
  for (int waited = 0; waited < 5000 && !fs::is_directory(fs::symlink_status(out)); ++waited) ::usleep(1000);
  ASSERT_TRUE(fs::is_directory(fs::symlink_status(out)));
  fs::remove(out);
  fs::create_directory_symlink(elsewhere, out);
  const RunResult result = extracting.finish();
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.out, "error: " + out + ": is a symbolic link, not a folder\n");
  EXPECT_EQ(namesIn(elsewhere), std::vector<std::string>{});
}

}  // namespace
}  // namespace repack::test
