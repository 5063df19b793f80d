// Progress on standard error: how often each style shows an update, what
// it shows, and how it ends, on a clock the test moves by hand.
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "support.h"

namespace repack {
namespace {

using std::chrono::milliseconds;

class ProgressRun {
 public:
  explicit ProgressRun(Progress::Style style)
      : progress_(style, &err_, [this] { return std::chrono::steady_clock::time_point(now_); }) {}

  // An update at `ms` milliseconds after the start.
  void at(long ms, std::uint64_t done, std::uint64_t total, Progress::Phase phase = Progress::Phase::Writing) {
    now_ = milliseconds(ms);
    progress_.update(done, total, phase);
  }
  // Updates every `step` ms from 0 to `end`, `done` growing as the time.
  void every(long step, long end, std::uint64_t total) {
    for (long ms = 0; ms <= end; ms += step) at(ms, static_cast<std::uint64_t>(ms), total);
  }
  Progress& progress() { return progress_; }
  std::string shown() const { return err_.str(); }

 private:
  std::ostringstream err_;
  milliseconds now_{0};
  Progress progress_;
};

TEST(Progress, LinesComeAtMostTenASecondAndEndWithTheWhole) {
  ProgressRun run(Progress::Style::Lines);
  run.every(30, 990, 2000);
  run.progress().finish();
  // Shown at 0, then the first update at least 100 ms after the one before.
  EXPECT_EQ(run.shown(),
            "progress 0 2000 writing\nprogress 120 2000 writing\nprogress 240 2000 writing\n"
            "progress 360 2000 writing\nprogress 480 2000 writing\nprogress 600 2000 writing\n"
            "progress 720 2000 writing\nprogress 840 2000 writing\nprogress 960 2000 writing\n"
            "progress 2000 2000 writing\n");
}

TEST(Progress, TheLastLineIsNotRepeatedWhenTheWholeWasShownAlready) {
  ProgressRun run(Progress::Style::Lines);
  run.every(500, 1000, 1000);
  run.progress().finish();
  EXPECT_EQ(run.shown(), "progress 0 1000 writing\nprogress 500 1000 writing\nprogress 1000 1000 writing\n");
}

// The window shows each phase in words: a change of phase is shown at once,
// even a short one, and the last line names the phase the command ended in.
TEST(Progress, ALineSaysEachChangeOfPhaseAtOnce) {
  using Phase = Progress::Phase;
  ProgressRun run(Progress::Style::Lines);
  run.at(0, 0, 0, Phase::Preparing);
  run.at(10, 0, 3000, Phase::Saving);
  run.at(20, 500, 3000, Phase::Saving);  // too soon after the last
  run.at(30, 1000, 3000, Phase::Writing);
  run.at(40, 2000, 3000, Phase::Checking);
  run.at(50, 2500, 3000, Phase::Checking);
  run.progress().finish();
  EXPECT_EQ(run.shown(),
            "progress 0 0 preparing\nprogress 0 3000 saving\nprogress 1000 3000 writing\n"
            "progress 2000 3000 checking\nprogress 3000 3000 checking\n");
}

// Preparing counts nothing: a terminal shows no "0.0 MB of 0.0 MB", and the
// speed counts from the first byte.
TEST(Progress, ATerminalLineShowsNoPreparingAndTimesTheSpeedFromItsEnd) {
  ProgressRun run(Progress::Style::Terminal);
  run.at(0, 0, 0, Progress::Phase::Preparing);
  run.at(5000, 0, 0, Progress::Phase::Preparing);
  EXPECT_EQ(run.shown(), "");
  run.at(6000, 0, 10'000'000, Progress::Phase::Saving);
  run.at(7000, 5'000'000, 10'000'000, Progress::Phase::Writing);
  EXPECT_EQ(run.shown(), "\r5.0 MB of 10.0 MB (50%), 5.0 MB/s");
}

TEST(Progress, ATerminalLineWaitsAQuarterSecondIsRedrawnInPlaceAndClearedAtTheEnd) {
  ProgressRun run(Progress::Style::Terminal);
  run.at(0, 0, 10'000'000);
  run.at(200, 4'000'000, 10'000'000);
  EXPECT_EQ(run.shown(), "") << "too soon to be worth showing";
  run.at(500, 5'000'000, 10'000'000);
  run.at(550, 5'500'000, 10'000'000);  // too soon after the last
  run.at(2000, 6'000'000, 10'000'000);
  // The second line is shorter: spaces cover what the first left.
  const std::string first = "5.0 MB of 10.0 MB (50%), 10.0 MB/s", second = "6.0 MB of 10.0 MB (60%), 3.0 MB/s";
  EXPECT_EQ(run.shown(), "\r" + first + "\r" + second + " ");
  run.progress().finish();
  EXPECT_EQ(run.shown(), "\r" + first + "\r" + second + " \r" + std::string(first.size(), ' ') + "\r");
}

TEST(Progress, ATerminalLineLeftByAFailureIsClearedAndSilenceShowsNothing) {
  const std::string line = "12.3 MB of 700.0 MB (1%), 12.3 MB/s";
  std::ostringstream err;
  {
    milliseconds now{0};
    Progress progress(Progress::Style::Terminal, &err, [&] { return std::chrono::steady_clock::time_point(now); });
    now = milliseconds(1000);
    progress.update(12'300'000, 700'000'000, Progress::Phase::Writing);
  }  // no finish: the command failed, and its error line follows
  EXPECT_EQ(err.str(), "\r" + line + "\r" + std::string(line.size(), ' ') + "\r");

  ProgressRun silent(Progress::Style::Silent);
  silent.every(100, 1000, 1000);
  silent.progress().finish();
  EXPECT_EQ(silent.shown(), "");
}

struct ToolRun {
  std::string name;
  std::function<std::vector<std::string>(const std::string& image, const std::string& output)> argv;
  std::uint64_t total;  // bytes the command copies; for put, the least its whole can be
  bool exact;
  std::vector<std::string> phases;  // in the order they come, each once
};

// The tool's standard output stays the same with progress asked for, and
// standard error holds the progress lines only, growing to the whole.
TEST(ProgressOfTheTool, LinesGoToStandardErrorAndLeaveStandardOutputAsItWas) {
  test::TempDir dir;
  test::makeTree(dir / "tree", {{"DATA/BIG.BIN", test::patternBytes(5'000'000, 1)}, {"SMALL.BIN", test::patternBytes(10, 2)}});
  const std::string image = dir / "disc.iso";
  test::genisoimage(image, dir / "tree", {"-R"});
  const std::vector<ToolRun> cases{
      {"get", [](const std::string& i, const std::string& o) { return std::vector<std::string>{test::tool(), "get", i, "DATA/BIG.BIN", o}; },
       5'000'000, true, {"writing"}},
      {"extract", [](const std::string& i, const std::string& o) { return std::vector<std::string>{test::tool(), "extract", i, o}; },
       5'000'010, true, {"writing"}},
      // The journal keeps the old bytes, the new ones are written, then read back.
      {"put", [host = dir / "host.bin"](const std::string& i, const std::string&) { return std::vector<std::string>{test::tool(), "put", i, "DATA/BIG.BIN", host}; },
       3 * 5'000'000, false, {"preparing", "saving", "writing", "checking"}},
  };
  test::writeFile(dir / "host.bin", test::patternBytes(5'000'000, 3));
  for (const ToolRun& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = dir / ("out-" + c.name);
    const test::RunResult plain = test::run(c.argv(image, output));
    ASSERT_EQ(plain.status, 0) << plain.out;
    std::filesystem::remove_all(output);
    test::RunOptions lines;
    lines.environment = {{"REPACK_PROGRESS", "lines"}};
    const test::RunResult shown = test::run(c.argv(image, output), lines);
    ASSERT_EQ(shown.status, 0) << shown.out;
    EXPECT_EQ(shown.out, plain.out);
    EXPECT_EQ(plain.err, "");
    const std::vector<std::string> progress = test::lines(shown.err);
    ASSERT_FALSE(progress.empty());
    std::uint64_t before = 0, whole = 0;
    std::vector<std::string> phases;
    for (const std::string& line : progress) {
      std::istringstream fields(line);
      std::string word, phase;
      std::uint64_t done = 0, total = 0;
      ASSERT_TRUE(fields >> word >> done >> total >> phase && word == "progress" && fields.eof()) << line;
      if (phases.empty() || phases.back() != phase) phases.push_back(phase);
      if (phase == "preparing") {
        EXPECT_EQ(done + total, 0u) << line;
        continue;
      }
      if (whole == 0) whole = total;
      EXPECT_EQ(total, whole) << line;
      EXPECT_GE(done, before) << line;
      before = done;
    }
    if (c.exact) {
      EXPECT_EQ(whole, c.total);
    }
    EXPECT_GE(whole, c.total);
    EXPECT_EQ(phases, c.phases);
    EXPECT_EQ(progress.back(), "progress " + std::to_string(whole) + " " + std::to_string(whole) + " " + c.phases.back());
  }
}

}  // namespace
}  // namespace repack
