// A planned command: the edit it makes and the lines it has to say about
// it (a file that moves, a table left alone).
//
// A file that a put replaces goes by one name at each stage:
//   Replacement  the user's pair: the path in the image, the host file
//   PutFile      the path and the new data, opened; the check after
//                writing reads the same back
//   Target       the file as the image holds it before the put (put.cpp)
//   FilePlan     the plan of that one file, and where it leaves the file
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/edit.h"
#include "fs/iso.h"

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
  // Whether `data` holds whole raw Mode 2 sectors (cd::kXaSectorSize bytes
  // each) rather than the file's bytes; its data length becomes their
  // count times 2048, as ISO 9660 records such files.
  bool wholeSectors = false;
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
  // (src/toollines.h) can find it by its prefix.
  void warn(const std::string& line) { notes.push_back("warning: " + line); }
};

// The plan of one file of a put, and where it leaves the file: the
// checksum tags cover the whole session, so a put of several files
// refreshes them once, from every file's plan.
struct FilePlan {
  Plan plan;
  std::vector<const iso::Record*> records;  // the file's records in every tree
  std::uint64_t sector = 0;                 // where its new data starts
  std::uint64_t size = 0;                   // its new length in bytes
};

}  // namespace repack
