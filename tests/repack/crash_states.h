// Crash states of a put and of the recovery after it: the put is stopped
// at each point it can be stopped (before each write, with each write torn
// half way, at each call that cuts, renames, removes or makes a file, or
// with that call failing), then the next command is stopped the same way
// at each of its own points, and a last command recovers. Every state must
// end with every file of the image as before the put or every file as the
// finished put leaves it, and nothing of the put left beside them. The
// suite runs a sample (tests/repack/crash_states_test.cpp); the benchmark
// repack-crash-states runs them all and prints the counts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace repack::test {

// The files in one folder (not below it), by name, with their bytes.
using FolderFiles = std::map<std::string, Bytes>;
FolderFiles filesIn(const std::string& folder);
// Makes the folder hold exactly these files again.
void restoreFolder(const std::string& folder, const FolderFiles& files);

struct CrashScenario {
  std::string name;
  std::string folder;                 // holds the image's files and nothing else the tool writes to
  std::vector<std::string> watched;   // the image's files, named in the folder: all old, or all new
  std::vector<std::string> put;       // the put's arguments after the program
  std::vector<std::string> recovery;  // the next command's, likewise
  // Where set, done in every other state after the stopped put (and after
  // the stopped recovery): as the drive holding the folder is unplugged and
  // plugged in again, which on FUSE hands out new inode numbers.
  std::function<void()> replug;
};

// One way to stop a command: an environment for the killable tool, or an
// injection by strace.
struct StopPoint {
  std::vector<std::pair<std::string, std::string>> environment;
  std::string injection;  // "" or strace's inject=, as "ftruncate:signal=SIGKILL:when=2"
  std::string name() const;
};

// Every point of a run of `arguments` from the folder as it stands (which
// it leaves as it was): each write killed before it and torn in it, and
// each of its calls that cut, rename, remove or make a file killed; with
// `faults`, each of those calls and each flush failing with EIO too; with
// `byteStep`, cut short after every that many bytes written.
std::vector<StopPoint> stopPoints(const CrashScenario& scenario, const std::vector<std::string>& arguments, bool faults,
                                  std::uint64_t byteStep = 0);

struct CrashCounts {
  std::uint64_t putPoints = 0;      // states the put was stopped in
  std::uint64_t faults = 0;         // of them, by an injected failure
  std::uint64_t nestedPoints = 0;   // states the recovery after it was stopped in
  std::uint64_t replugged = 0;      // of the put's states, those with the drive replugged after it
  std::uint64_t endedOld = 0, endedNew = 0;
  std::vector<std::string> neither;  // the states that ended as neither, and why
};

// Runs the scenario: every `putEvery`-th stop point of the put, and for
// every `nestEvery`-th of those (0: none) every stop point of the
// recovery; each state then recovered by a last command and judged.
// `byteStep` as for stopPoints.
CrashCounts runCrashStates(const CrashScenario& scenario, std::uint64_t putEvery, std::uint64_t nestEvery,
                           std::uint64_t byteStep = 0);

// The scenarios: a --shift-tracks put on a .bin with audio after its data
// track (the .bin and the .cue), and a raw Mode 1 .bin whose last file grows
// in place past the old end (a rollback must cut it back). Made in `folder`.
CrashScenario shiftTracksScenario(const std::string& folder);
CrashScenario rawGrowthScenario(const std::string& folder);
// One of them made on an exFAT drive through FUSE (where the journal must
// know the image by its length and bytes, and there is no O_TMPFILE and
// no RENAME_NOREPLACE), the drive remounted in every other state.
CrashScenario onExfatDrive(CrashScenario (*make)(const std::string& folder), ExfatDrive& drive);

}  // namespace repack::test
