#include "cli/commands.h"

#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/text.h"
#include "cli/applycommand.h"
#include "cli/commandline.h"
#include "cli/diff.h"
#include "cli/putcommand.h"
#include "cli/readcommands.h"
#include "platform/io.h"
#include "sector/imagefiles.h"

namespace repack {

namespace {

int diff(const CommandLine& line, Output& out) {
  const DiffTotals totals = writeDiff(line.operands[0], line.operands[1], line.operands[2], patchFormatOf(line, line.operands[2]));
  out << Printable(line.operands[2]) << ": wrote " << totals.patchBytes << " bytes that turn " << Printable(line.operands[0])
      << " into " << Printable(line.operands[1]) << " (" << totals.newBytes << " new bytes)\n";
  if (!totals.warning.empty()) out << "warning: " << Printable(totals.warning) << "\n";
  return 0;
}

int run(const CommandLine& line, Output& out) {
  if (line.command == "--help") {
    printHelp(out);
    return 0;
  }
  if (line.command == "--version") {
    out << "repack " << REPACK_VERSION << "\n";
    return 0;
  }
  if (line.command == "put") return put(line, out);
  if (line.command == "ls") return list(line, out);
  if (line.command == "extract") return extract(line, out);
  if (line.command == "diff") return diff(line, out);
  if (line.command == "apply") return apply(line, out);
  return get(line, out);
}

// What a command ended with: its status and, when it failed, why.
struct Outcome {
  int status = 0;
  std::string error;  // as the system or the image gave it, printed escaped
  bool usage = false;  // the usage line follows
};

Outcome failed(Status status, const std::string& what) { return {static_cast<int>(status), what}; }

// The file an error of the image lies in: the image's own file, which a
// .cue names, as every other line names it.
std::string imageFileOf(const CommandLine& line) {
  if (line.operands.empty()) return "repack";
  const std::string& typed = line.operands.front();
  if (line.command == "diff") return typed;
  try {
    return ImageFiles::locate(typed).image;
  } catch (const std::exception&) {
    return typed;
  }
}

Outcome runCaught(const CommandLine& line, Output& out) {
  try {
    return {run(line, out), {}};
  } catch (const Failure& failure) {
    return failed(failure.status(), failure.what());
  } catch (const Damage& damage) {
    return failed(Status::Damaged, imageFileOf(line) + ": " + damage.what());
  } catch (const std::exception& error) {  // Unsupported, and anything unforeseen
    return failed(Status::Other, imageFileOf(line) + ": " + error.what());
  }
}

Outcome parsedAndRun(const std::vector<std::string>& arguments, Output& out, CommandLine& line) {
  try {
    line = parse(arguments);
  } catch (const UsageError& error) {
    return {static_cast<int>(Status::Usage), error.what(), true};
  }
  return runCaught(line, out);
}

void printError(const Outcome& outcome, Output& out) {
  if (outcome.error.empty()) return;
  // The window shows the error: line as the reason of a failure (src/toollines.h).
  out << "error: " << Printable(outcome.error) << "\n";
  if (outcome.usage) out << kUsage << "\n";
}

}  // namespace

int runCommandLine(const std::vector<std::string>& arguments, std::ostream& stream, std::ostream& errorStream) {
  Output out(stream);
  CommandLine line;
  const Outcome outcome = parsedAndRun(arguments, out, line);
  printError(outcome, out);
  errno = 0;
  if (stream.flush()) return outcome.status;
  // Output that could not be written is a failure of its own, told where
  // it can still be read. A put's status keeps saying what became of the
  // image; for the other commands, and for a dry run (whose plan is read to
  // decide whether to put), the output was the point.
  const int error = errno;
  Output err(errorStream);
  printError(outcome, err);
  err << "error: cannot write to standard output";
  if (error != 0) err << ": " << Printable(reasonFor(error));
  err << "\n";
  const bool statusTellsOfImage = (line.command == "put" || line.command == "apply") && !line.dryRun;
  return statusTellsOfImage || outcome.status != 0 ? outcome.status : static_cast<int>(Status::Other);
}

}  // namespace repack
