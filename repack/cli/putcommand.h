// repack put: replaces files inside an image, or says what it would do
// (--dry-run), or writes the change as a patch (--patch).
#pragma once

#include "cli/commandline.h"
#include "cli/output.h"

namespace repack {

// Gives the exit status; throws Failure for a put that failed.
int put(const CommandLine& line, Output& out);

}  // namespace repack
