// The names the tool keeps for files of its own beside an image: its
// journal, the journal's temporary and the copy an earlier version kept of
// the cue sheet, the bytes an apply keeps for its second pass, a cue
// sheet's temporary, and the temporaries of new files. A command that writes
// a file the user names (a patch) refuses them, and the image and its cue
// sheet themselves, since the next command would take such a file for its
// own, or the image would be lost.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace repack {

// Throws Failure(status, outputPath, …) when `outputPath` names one of
// `inputs` (images, cue sheets), a file the tool keeps beside one of them,
// or a file of a name the tool keeps beside any image.
void refuseOwnedName(const std::string& outputPath, const std::vector<std::string>& inputs, Status status);

}  // namespace repack
