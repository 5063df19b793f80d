// repack apply: applies an xdelta (VCDIFF) or PPF patch to the image in
// place, through the journal as a put writes, after a first pass that
// finds the patch fits; or says what it would change (--dry-run). With
// --undo, takes a PPF 3.0 patch's undo data back out.
#pragma once

#include "cli/commandline.h"
#include "cli/output.h"

namespace repack {

// Gives the exit status; throws Failure for an apply that failed or was
// refused.
int apply(const CommandLine& line, Output& out);

}  // namespace repack
