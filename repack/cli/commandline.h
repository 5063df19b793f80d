// The command line's words: the usage line, the help, and the parse of the
// arguments into one command and its options.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/output.h"
#include "write/patchencoder.h"

namespace repack {

extern const Literal kUsage;

// The lines of --help.
void printHelp(Output& out);

// A command line that names no command the tool has, or the wrong operands
// or options for it: its line, then the usage line, exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CommandLine {
  std::string command;
  std::vector<std::string> operands;
  bool dryRun = false;
  bool noRelocate = false;
  bool recursive = false;
  bool raw = false;                  // whole raw Mode 2 sectors
  bool shiftTracks = false;          // the audio tracks after a growing data track move later
  bool quick = false;                // put --quick: size and time tell unchanged files
  std::optional<std::string> tree;   // put --tree DIR
  std::optional<std::string> patch;  // put --patch PATCHFILE
  std::optional<PatchFormat> patchFormat;  // put --patch, diff: --patch-format ppf|xdelta
  bool keepSectors = false;              // apply: EDC/ECC left as the patch wrote them
  bool undo = false;                     // apply --undo: a PPF patch's undo data goes back
  std::optional<std::string> undoPatch;  // apply --undo-patch UNDOFILE
};

// Throws UsageError.
CommandLine parse(const std::vector<std::string>& arguments);

// The format of the patch `patchPath`: as --patch-format says, else PPF
// for a name ending .ppf in any case, else VCDIFF.
PatchFormat patchFormatOf(const CommandLine& line, const std::string& patchPath);

}  // namespace repack
