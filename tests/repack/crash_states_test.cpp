// A sample of the crash states (crash_states.h): every fourth stop point
// of each put, and every stop point of the recovery after some of them;
// a sparser one with the image on an exFAT drive through FUSE.
// The benchmark repack-crash-states runs them all.
#include <gtest/gtest.h>

#include "crash_states.h"

namespace repack::test {
namespace {

struct Sample {
  const char* name;
  CrashScenario (*make)(const std::string& folder);
};

void PrintTo(const Sample& sample, std::ostream* out) { *out << sample.name; }

class CrashStates : public ::testing::TestWithParam<Sample> {};

void expectAllOldOrAllNew(const CrashCounts& counts) {
  for (std::size_t i = 0; i < counts.neither.size() && i < 5; ++i) ADD_FAILURE() << counts.neither[i];
  EXPECT_EQ(counts.neither.size(), 0u) << "of " << counts.putPoints << " states of the put and " << counts.nestedPoints
                                       << " of its recovery";
  EXPECT_GT(counts.endedOld, 0u);
  EXPECT_GT(counts.endedNew, 0u);
  EXPECT_GT(counts.nestedPoints, 0u);
}

TEST_P(CrashStates, EndWithTheImagesFilesAllOldOrAllNew) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  TempDir dir;
  expectAllOldOrAllNew(runCrashStates(GetParam().make(dir / "image"), 4, 6));
}

// There the journal knows the image by its length and bytes alone, the
// temporaries are named files, and a rename cannot refuse to replace.
TEST_P(CrashStates, EndAllOldOrAllNewOnAnExfatDriveRepluggedBetweenCommands) {
  const std::string missing = ExfatDrive::missingFromKernel();
  if (!missing.empty()) GTEST_SKIP() << missing;
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  ExfatDrive drive;
  const CrashCounts counts = runCrashStates(onExfatDrive(GetParam().make, drive), 7, 3);
  expectAllOldOrAllNew(counts);
  EXPECT_GT(counts.replugged, 0u);
}

INSTANTIATE_TEST_SUITE_P(, CrashStates,
                         ::testing::Values(Sample{"ShiftTracks", shiftTracksScenario}, Sample{"RawGrowth", rawGrowthScenario}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace repack::test
