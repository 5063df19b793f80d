// Copying files out of an image: one file's data to a host file (get), and
// every directory and regular file of the image under a host folder
// (extract). Data goes through in pieces of a fixed size, so that memory
// does not grow with the file.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/progress.h"
#include "fs/iso.h"
#include "sector/image.h"

namespace repack {

// Writes the data of a file's sections (one, or the sections of a
// multi-extent file in order) to `output` from its start, and calls
// `advanced` with the bytes of each piece. Throws Damage when the data lies
// past the end of the image. With `wholeSectors`, as whole raw Mode 2
// sectors: every sector of each section as its cd::kXaSectorSize bytes
// after the header (Form 1 ones too); throws Unsupported for a sector that
// is not Mode 2.
void copyOut(const Image& image, const std::vector<const iso::Record*>& sections, bool wholeSectors,
             FileHandle& output, const std::function<void(std::uint64_t bytes)>& advanced);

struct ExtractTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t skipped = 0;  // entries not written, each with a warning line
};

// Writes the tree whose names `ls` shows under `folder`, which must be
// missing or empty. An entry that cannot be written safely (a name that is
// empty, "." or "..", holds '/', '\' or NUL, or differs from another only
// in letter case; a symbolic link, a device; data that is not there) is
// left out with a line "warning: IMAGE: PATH not extracted: REASON" on
// `out`; the rest is still written. Nothing is ever written outside
// `folder` or through a symbolic link. With `form2AsSectors`, a file with
// Mode 2 Form 2 sectors is written as whole sectors, as copyOut writes them.
ExtractTotals extractAll(const Image& image, const iso::FileSystem& fs, const std::string& folder, std::ostream& out,
                         Progress& progress, bool form2AsSectors = false);

}  // namespace repack
