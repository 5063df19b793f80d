// A sample of the crash states (crash_states.h): every fourth stop point
// of each put, and every stop point of the recovery after some of them.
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

TEST_P(CrashStates, EndWithTheImagesFilesAllOldOrAllNew) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  TempDir dir;
  const CrashScenario scenario = GetParam().make(dir / "image");
  const CrashCounts counts = runCrashStates(scenario, 4, 6);
  for (std::size_t i = 0; i < counts.neither.size() && i < 5; ++i) ADD_FAILURE() << counts.neither[i];
  EXPECT_EQ(counts.neither.size(), 0u) << "of " << counts.putPoints << " states of the put and " << counts.nestedPoints
                                       << " of its recovery";
  EXPECT_GT(counts.endedOld, 0u);
  EXPECT_GT(counts.endedNew, 0u);
  EXPECT_GT(counts.nestedPoints, 0u);
}

INSTANTIATE_TEST_SUITE_P(, CrashStates,
                         ::testing::Values(Sample{"ShiftTracks", shiftTracksScenario}, Sample{"RawGrowth", rawGrowthScenario}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace repack::test
