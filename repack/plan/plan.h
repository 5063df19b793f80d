// A planned command: the edit it makes and the lines it has to say about
// it (a file that moves, a table left alone).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/edit.h"

namespace repack {

// A file to replace as the user names it: on the command line or as a
// file under the folder of put --tree.
struct Replacement {
  std::string path;  // inside the image, as typed
  std::string host;  // the file that takes its place, on this machine
};

struct PutFile {
  std::string path;  // inside the image, as typed
  Source data;       // its new bytes
};

struct Plan {
  Edit edit;
  std::vector<std::string> notes;
  // Each file of the put as the edit leaves it, for the check after
  // writing: its new data, with a boot image's refreshed boot information
  // table in it.
  std::vector<PutFile> files;
  // The first sector after the file's data when the put lays it past the
  // image's end or grows it there (before the tail padding); 0 when it
  // stays within its own sectors.
  std::uint64_t appendedEnd = 0;
  void note(std::string line) { notes.push_back(std::move(line)); }
  // A line that warns rather than reports, so that scripts and the window
  // can find it by its prefix.
  void warn(const std::string& line) { notes.push_back("warning: " + line); }
};

}  // namespace repack
