// The command line: parses it, runs one command and turns its outcome into
// lines on `out` and an exit status.
#pragma once

#include <ostream>

namespace repack {

int runCommandLine(int argc, char** argv, std::ostream& out);

}  // namespace repack
