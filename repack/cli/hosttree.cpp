#include "cli/hosttree.h"

#include "platform/io.h"

namespace repack {

namespace {

void collect(const std::string& folder, const std::string& below, std::vector<Replacement>& files,
             std::vector<std::string>& refused) {
  for (const FolderEntry& entry : listFolder(folder, Status::HostFile)) {
    const std::string inImage = below.empty() ? entry.name : below + "/" + entry.name;
    const std::string host = pathInFolder(folder, entry.name);
    if (entry.kind == FolderEntry::Kind::File) {
      files.push_back({inImage, host});
    } else if (entry.kind == FolderEntry::Kind::Folder) {
      collect(host, inImage, files, refused);
    } else {
      refused.push_back(inImage);
    }
  }
}

}  // namespace

std::vector<Replacement> filesUnder(const std::string& folder) {
  std::vector<Replacement> files;
  std::vector<std::string> refused;
  collect(folder, "", files, refused);
  if (!refused.empty()) {
    std::string list;
    for (const std::string& path : refused) list += (list.empty() ? "" : ", ") + path;
    throw Failure(Status::HostFile, folder, "holds entries that are not regular files or folders (links are not followed): " + list);
  }
  return files;
}

}  // namespace repack
