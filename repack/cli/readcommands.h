// The commands that read an image and change none: ls, get and extract.
// Each first recovers a put a previous run left unfinished.
#pragma once

#include <ostream>

#include "cli/commandline.h"

namespace repack {

// Each gives the exit status, and throws Failure for a command that failed.
int list(const CommandLine& line, std::ostream& out);
int get(const CommandLine& line, std::ostream& out);
int extract(const CommandLine& line, std::ostream& out);

}  // namespace repack
