// A planned command: the edit it makes and the lines it has to say about
// it (a file that moves, a table left alone).
#pragma once

#include <string>
#include <vector>

#include "edit.h"

namespace repack {

struct Plan {
  Edit edit;
  std::vector<std::string> notes;
  // A put's file as the edit leaves it, for the check after writing: the
  // new data, with a boot image's refreshed boot information table in it.
  Source fileData;
  void note(std::string line) { notes.push_back(std::move(line)); }
  // A line that warns rather than reports, so that scripts and the window
  // can find it by its prefix.
  void warn(const std::string& line) { notes.push_back("warning: " + line); }
};

}  // namespace repack
