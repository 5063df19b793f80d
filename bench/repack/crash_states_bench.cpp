// Every crash state of the --shift-tracks put and of the raw growth at
// the end (crash_states.h in tests/repack), the recovery nested after
// each state of the put, with the counts; then both again on an exFAT
// drive through FUSE (where the kernel has FUSE and loop devices), the
// drive replugged in every other state:
//   repack-crash-states [WORK_FOLDER [BYTE_STEP [ONLY]]]
// BYTE_STEP (default 65536): the put and the recovery are also cut short
// after every that many bytes written; 0 for none. ONLY: just the
// scenarios whose name holds it (as "exFAT").
// Exits 1 when a state ended as neither the image's old files nor its new.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>

#include "crash_states.h"

namespace {

using repack::test::CrashCounts;
using repack::test::CrashScenario;

int report(const CrashCounts& counts, const std::string& name) {
  std::cout << name << ": " << counts.putPoints << " states of the put (" << counts.faults << " of them injected faults, "
            << counts.replugged << " with the drive replugged after it), " << counts.nestedPoints
            << " nested states of its recovery; ended " << counts.endedOld << " old, " << counts.endedNew << " new, "
            << counts.neither.size() << " neither" << std::endl;
  for (const std::string& state : counts.neither) std::cout << "  " << state << "\n";
  return counts.neither.empty() ? 0 : 1;
}

struct Sweep {
  const char* name;
  CrashScenario (*make)(const std::string& folder);
  bool onExfat;
};

constexpr Sweep kSweeps[] = {
    {"--shift-tracks", repack::test::shiftTracksScenario, false},
    {"raw growth at the end", repack::test::rawGrowthScenario, false},
    {"exFAT drive, --shift-tracks", repack::test::shiftTracksScenario, true},
    {"exFAT drive, raw growth at the end", repack::test::rawGrowthScenario, true},
};

}  // namespace

int main(int argc, char** argv) {
  const std::string work = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string() + "/repack-crash-states";
  const std::uint64_t step = argc > 2 ? std::stoull(argv[2]) : 65536;
  const std::string only = argc > 3 ? argv[3] : "";
  const std::string missing = repack::test::ExfatDrive::missingFromKernel();
  int status = 0;
  for (const Sweep& sweep : kSweeps) {
    if (std::string(sweep.name).find(only) == std::string::npos) continue;
    if (sweep.onExfat && !missing.empty()) {
      std::cout << sweep.name << ": skipped, " << missing << "\n";
      continue;
    }
    std::filesystem::remove_all(work);
    if (sweep.onExfat) {
      repack::test::ExfatDrive drive;
      status |= report(repack::test::runCrashStates(repack::test::onExfatDrive(sweep.make, drive), 1, 1, step), sweep.name);
    } else {
      status |= report(repack::test::runCrashStates(sweep.make(work + "/image"), 1, 1, step), sweep.name);
    }
  }
  std::filesystem::remove_all(work);
  return status;
}
