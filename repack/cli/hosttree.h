// The files under a host folder that put --tree writes into the image.
#pragma once

#include <string>
#include <vector>

namespace repack {

struct HostFile {
  std::string inImage;  // path below the folder, '/' between names: "DATA/LOGO.INT"
  std::string host;     // path to open on this machine
};

// Every regular file under `folder`, folders before their contents, names
// sorted. Links are not followed: a link, device or anything else that is
// not a regular file or folder throws Failure(HostFile) naming every such
// entry.
std::vector<HostFile> filesUnder(const std::string& folder);

}  // namespace repack
