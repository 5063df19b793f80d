// The files under a host folder that put --tree writes into the image.
#pragma once

#include <vector>

#include "plan/plan.h"

namespace repack {

// Every regular file under `folder`, each replacing the file at its path
// below the folder, '/' between names ("DATA/LOGO.INT"); folders before
// their contents, names sorted. Links are not followed: a link, device or anything else that is
// not a regular file or folder throws Failure(HostFile) naming every such
// entry.
std::vector<Replacement> filesUnder(const std::string& folder);

}  // namespace repack
