// The commands that read an image and change none: ls, get and extract.
// Each first recovers a put a previous run left unfinished.
#pragma once

#include "cli/commandline.h"
#include "cli/output.h"

namespace repack {

// Each gives the exit status, and throws Failure for a command that failed.
int list(const CommandLine& line, Output& out);
int get(const CommandLine& line, Output& out);
int extract(const CommandLine& line, Output& out);

}  // namespace repack
