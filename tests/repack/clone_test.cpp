// Puts on file systems that share blocks between files (btrfs, XFS with
// reflink), each made on a loop device by the test: the journal keeps the
// old bytes as a clone of the image's blocks, and every put, kill and
// fault ends as on any other file system.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "crash_states.h"
#include "disc_fixtures.h"
#include "sector/cdsector.h"
#include "support.h"

namespace repack::test {
namespace {

namespace fs = std::filesystem;

using Kind = CloningDrive::Kind;

struct Layout {
  const char* name;
  bool raw;    // a Mode 1 .bin with its .cue, else an .iso
  bool moved;  // the host is longer: the file moves to the image's end
};

struct Case {
  Kind kind;
  Layout layout;
};

void PrintTo(const Case& c, std::ostream* out) { *out << (c.kind == Kind::Btrfs ? "Btrfs" : "Xfs") << c.layout.name; }

constexpr Layout kLayouts[] = {
    {"IsoInPlace", false, false}, {"IsoMoved", false, true}, {"BinInPlace", true, false}, {"BinMoved", true, true}};

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Kind kind : {Kind::Btrfs, Kind::Xfs}) {
    for (const Layout& layout : kLayouts) all.push_back({kind, layout});
  }
  return all;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.kind == Kind::Btrfs ? "Btrfs" : "Xfs") + info.param.layout.name;
}

// The image of a layout in `folder` (made from sources in `work`), and the
// put that changes it.
CrashScenario scenarioIn(const Layout& layout, const std::string& folder, const std::string& work) {
  fs::create_directories(folder);
  const std::string tree = work + "/tree", iso = work + "/made.iso", host = work + "/host.dat";
  // Odd sizes, so that no region starts or ends on a block.
  makeTree(tree, {{"BIG.BIN", patternBytes(300001, 1)}, {"README.TXT", patternBytes(40, 2)}});
  genisoimage(iso, tree, {"-R"});
  writeFile(host, patternBytes(layout.moved ? 400003 : 299999, 3));
  std::string image = folder + "/disc.iso";
  std::vector<std::string> watched{"disc.iso"};
  if (layout.raw) {
    image = folder + "/disc.bin";
    fixtures::isoToRaw(iso, image, folder + "/disc.cue", cd::SectorMode::Mode1);
    watched = {"disc.bin", "disc.cue"};
  } else {
    fs::copy_file(iso, image);
  }
  return {layout.name, folder, watched, {"put", image, "BIG.BIN", host}, {"ls", image}};
}

// The image's files as the same put leaves a copy of them in `plain`, a
// folder where nothing is cloned: the bytes a cloned put must give.
FolderFiles putOnACopy(const CrashScenario& scenario, const std::string& plain) {
  const FolderFiles before = filesIn(scenario.folder);
  fs::create_directories(plain);
  restoreFolder(plain, before);
  std::vector<std::string> put = scenario.put;
  put[1] = plain + "/" + fs::path(put[1]).filename().string();
  put.insert(put.begin(), tool());
  EXPECT_EQ(run(put).status, 0);
  const FolderFiles after = filesIn(plain);
  EXPECT_NE(after, before);
  return after;
}

class ClonedPut : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (const std::string missing = CloningDrive::missingFromKernel(); !missing.empty()) GTEST_SKIP() << missing;
    drive_ = std::make_unique<CloningDrive>(GetParam().kind);
    scenario_ = scenarioIn(GetParam().layout, *drive_ / "image", work_.path());
    expected_ = putOnACopy(scenario_, work_ / "plain");
  }
  static std::vector<std::string> withTool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), tool());
    return arguments;
  }

  TempDir work_;
  std::unique_ptr<CloningDrive> drive_;
  CrashScenario scenario_;
  FolderFiles expected_;
};

// The journal shares the image's blocks (the clone call succeeds) and the
// image ends byte for byte as a copying put leaves it.
TEST_P(ClonedPut, SharesTheOldBlocksAndGivesTheBytesOfACopyingPut) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  bool cloned = false;
  for (const TracedCall& call : traced(withTool(scenario_.put), "ioctl", work_ / "strace.log")) {
    cloned = cloned || (call.line.find("FICLONERANGE") != std::string::npos && call.line.find(") = 0") != std::string::npos);
  }
  EXPECT_TRUE(cloned) << "no clone was made";
  EXPECT_EQ(filesIn(scenario_.folder), expected_);
}

// Killed or torn at each write, or at each call that makes, renames or
// removes a file, the put and then the recovery after some of those: the
// image's files end all old or all new.
TEST_P(ClonedPut, KilledAtAnyPointEndsAllOldOrAllNew) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  const CrashCounts counts = runCrashStates(scenario_, 1, 5);
  for (std::size_t i = 0; i < counts.neither.size() && i < 5; ++i) ADD_FAILURE() << counts.neither[i];
  EXPECT_EQ(counts.neither.size(), 0u) << "of " << counts.putPoints << " states";
  EXPECT_GT(counts.endedOld, 0u);
  EXPECT_GT(counts.endedNew, 0u);
}

INSTANTIATE_TEST_SUITE_P(, ClonedPut, ::testing::ValuesIn(cases()), caseName);

// The clone call refused as each system refuses it: the journal copies
// instead, and the put, or a kill before its commit point, ends as ever.
// A disc that fails under the clone stops the put before the image is
// written.
struct Refusal {
  const char* error;
  bool falls_back;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.error; }

class RefusedClone : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedClone, FallsBackToACopyOrStopsUntouched) {
  if (const std::string missing = CloningDrive::missingFromKernel(); !missing.empty()) GTEST_SKIP() << missing;
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  TempDir work;
  CloningDrive drive(Kind::Btrfs);
  const Layout raw{"BinInPlace", true, false};
  const CrashScenario scenario = scenarioIn(raw, drive / "image", work.path());
  const FolderFiles before = filesIn(scenario.folder), expected = putOnACopy(scenario, work / "plain");
  const std::string injection = std::string("ioctl:error=") + GetParam().error;

  std::vector<std::string> put = scenario.put;
  put.insert(put.begin(), tool());
  const RunResult result = run(injected(put, {injection}));
  if (!GetParam().falls_back) {
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_NE(result.out.find("nothing was written to the image"), std::string::npos) << result.out;
    EXPECT_EQ(filesIn(scenario.folder), before);
    return;
  }
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(lines(result.out).size(), 1u) << "a word about the fallback: " << result.out;
  EXPECT_EQ(filesIn(scenario.folder), expected);

  // Stopped before its last write, the mark, the copied journal rolls it back.
  restoreFolder(scenario.folder, before);
  std::vector<std::string> killable = scenario.put;
  killable.insert(killable.begin(), killableTool());
  RunOptions counting;
  counting.environment = {{"REPACK_TEST_COUNT_WRITES", "1"}};
  const RunResult counted = run(injected(killable, {injection}), counting);
  ASSERT_EQ(counted.status, 0) << counted.out;
  std::string writes;
  for (const std::string& line : lines(counted.err)) {
    if (line.rfind("writes ", 0) == 0) writes = line.substr(7);
  }
  restoreFolder(scenario.folder, before);
  RunOptions killing;
  killing.environment = {{"REPACK_TEST_SIGNAL_AT_WRITE", writes}};
  EXPECT_EQ(run(injected(killable, {injection}), killing).status, 128 + 9);
  const RunResult next = run({tool(), "ls", scenario.put[1]});
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_EQ(filesIn(scenario.folder), before);
}

INSTANTIATE_TEST_SUITE_P(, RefusedClone,
                         ::testing::Values(Refusal{"EOPNOTSUPP", true}, Refusal{"EXDEV", true}, Refusal{"EINVAL", true},
                                           Refusal{"ENOSYS", true}, Refusal{"ETXTBSY", true}, Refusal{"EIO", false}),
                         [](const auto& info) { return std::string(info.param.error); });

}  // namespace
}  // namespace repack::test
