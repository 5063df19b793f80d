// Copying files out of an image: one file's data to a host file (get), and
// every directory and regular file of the image under a host folder
// (extract). Data goes through in pieces of a fixed size, so that memory
// does not grow with the file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/output.h"
#include "cli/progress.h"
#include "fs/iso.h"
#include "fs/udftree.h"
#include "sector/image.h"

namespace repack {

// How a file goes out: as its data, or as whole raw Mode 2 sectors (every
// sector as its cd::kXaSectorSize bytes after the header, Form 1 ones too),
// or, for a file whose records carry no XA attributes, whole when one of
// its sectors is Form 2 (as isForm2File decides), found on the way.
enum class CopyForm { Data, WholeSectors, ByItsSectors };

// What a CD-DA directory entry is, where it is refused.
constexpr const char* kAudioTrackEntry = "it names an audio track (a CD-DA entry), whose sectors hold no file data";

// Writes a file's sections (one, or the sections of a multi-extent file in
// order) to `output` from its start in `form`, and calls `advanced` with
// the image bytes of each piece; returns the bytes written. Throws Damage
// naming `name` when the data lies past the end of the image, Unsupported
// for a sector that whole sectors cannot take (not Mode 2) and
// raw::Form2Sector for one that data cannot.
std::uint64_t copyOut(const Image& image, const std::string& name, const std::vector<const iso::Record*>& sections,
                      CopyForm form, FileHandle& output, const std::function<void(std::uint64_t bytes)>& advanced);

// The files of a bridge image that its UDF tree records longer than ISO
// 9660 can (4 GiB or more, genisoimage -allow-limited-size): they go out
// from the UDF tree, so that no copy comes out short.
class LongerUdfFiles {
 public:
  // Without a readable UDF tree, no file is longer there.
  LongerUdfFiles(const Image& image, const iso::FileSystem& fs);
  // The UDF file to copy instead of the file of these sections, or nothing.
  std::optional<udf::FileEntry> of(const std::string& path, const std::vector<const iso::Record*>& sections) const;
  // Copies it as copyOut does; throws Damage when its extents hold less
  // than its size.
  std::uint64_t copy(const udf::FileEntry& file, FileHandle& output,
                     const std::function<void(std::uint64_t bytes)>& advanced) const;
  // The line that says so.
  static std::string note(const std::string& imagePath, const std::string& path, std::uint64_t isoSize,
                          const udf::FileEntry& file);

 private:
  std::optional<UdfTree> tree_;
};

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
ExtractTotals extractAll(const Image& image, const iso::FileSystem& fs, const std::string& folder, Output& out,
                         Progress& progress, bool form2AsSectors = false);

}  // namespace repack
