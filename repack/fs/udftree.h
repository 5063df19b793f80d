// The UDF tree of a bridge image, as a put and its check use it: finds the
// UDF file that is an ISO 9660 file, checked to record the same data.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/edit.h"
#include "fs/udf.h"
#include "sector/image.h"

namespace repack {

// The UDF file that is an ISO 9660 file.
struct UdfFile {
  udf::FileEntry entry;
  std::string name;  // the typed path as it was looked up, for messages
  // Every UDF path that leads to the entry, its own among them.
  std::vector<std::string> sharingNames;
};

class UdfTree {
 public:
  // Reads the UDF side of an image whose volume recognition sequence says
  // it has one. Throws Damage for a damaged UDF side and Unsupported for
  // one this tool does not handle.
  static UdfTree open(const Image& image);

  // Finds the file by `path` as typed ('/' or '\\' between names, ";1" and
  // a trailing '.' ignored), or else by its data's place, and checks that it
  // records the same data as the ISO 9660 file: `isoSector` and `isoSize`.
  // Throws Failure naming the image when there is no such file or more
  // than one.
  UdfFile locate(const std::string& path, std::uint64_t isoSector, std::uint64_t isoSize) const;

  // The UDF file by `path` when it starts at `isoSector` and is longer
  // than `isoSize`: genisoimage -allow-limited-size records a file of 4
  // GiB or more whole in UDF only, and a wrapped size in ISO 9660. Nothing
  // for any other file.
  std::optional<udf::FileEntry> longerFile(const std::string& path, std::uint64_t isoSector, std::uint64_t isoSize) const;

  // True when the file reads as `data` through UDF (the check after
  // writing), compared a chunk at a time.
  bool holds(const UdfFile& file, const Source& data) const;

  const Image& image() const { return *image_; }
  const udf::Reader& reader() const { return reader_; }

 private:
  UdfTree(const Image& image, udf::Reader reader) : image_(&image), reader_(std::move(reader)) {}
  // The names that lead to each entry, by its block: the tree is walked
  // once, however many files are located.
  const std::vector<std::string>& pathsTo(std::uint32_t block) const;
  [[noreturn]] void refuse(Status status, const std::string& reason) const;

  const Image* image_;
  udf::Reader reader_;
  mutable std::optional<std::map<std::uint32_t, std::vector<std::string>>> pathsByEntry_;
};

}  // namespace repack
