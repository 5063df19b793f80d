// The command line: parses it, runs one command and turns its outcome into
// lines on `out` and an exit status.
#pragma once

#include <iostream>
#include <ostream>
#include <string>
#include <vector>

namespace repack {

// `arguments` are those after the program's name, in UTF-8. When `out`
// cannot be written, one line on `err` says so.
int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err = std::cerr);

}  // namespace repack
