// Every crash state of the --shift-tracks put and of the raw growth at
// the end (crash_states.h in tests/repack), the recovery nested after
// each state of the put, with the counts:
//   repack-crash-states [WORK_FOLDER [BYTE_STEP]]
// BYTE_STEP (default 65536): the put and the recovery are also cut short
// after every that many bytes written; 0 for none.
// Exits 1 when a state ended as neither the image's old files nor its new.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "crash_states.h"

namespace {

int report(const repack::test::CrashCounts& counts, const std::string& name) {
  std::cout << name << ": " << counts.putPoints << " states of the put (" << counts.faults << " of them injected faults), "
            << counts.nestedPoints << " nested states of its recovery; ended " << counts.endedOld << " old, "
            << counts.endedNew << " new, " << counts.neither.size() << " neither\n";
  for (const std::string& state : counts.neither) std::cout << "  " << state << "\n";
  return counts.neither.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string work = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string() + "/repack-crash-states";
  const std::uint64_t step = argc > 2 ? std::stoull(argv[2]) : 65536;
  std::filesystem::remove_all(work);
  int status = 0;
  status |= report(repack::test::runCrashStates(repack::test::shiftTracksScenario(work + "/shift/image"), 1, 1, step), "--shift-tracks");
  status |= report(repack::test::runCrashStates(repack::test::rawGrowthScenario(work + "/raw/image"), 1, 1, step), "raw growth at the end");
  std::filesystem::remove_all(work);
  return status;
}
