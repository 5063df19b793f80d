// The UDF half of a put on a bridge image: finds the UDF file that is the
// ISO 9660 file being replaced and plans the changes that keep both views
// of it the same: its File Entry and, when its data moves past the end of
// the partition, the partition, the integrity descriptor and the end anchor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/edit.h"
#include "fs/udf.h"
#include "sector/image.h"

namespace repack {

// Where the file's data lies after the put.
struct UdfPlacement {
  std::uint64_t firstSector = 0;
  std::uint64_t size = 0;
  std::uint64_t oldImageSectors = 0;  // the image's length before the put
  std::uint64_t newImageSectors = 0;  // and after it
};

class UdfUpdate {
 public:
  // Reads the UDF side of an image whose volume recognition sequence says
  // it has one. Throws Damage for a damaged UDF side and Unsupported for
  // one this tool does not handle.
  static UdfUpdate open(const Image& image);

  // Finds the file by `path` as typed ('/' or '\\' between names, ";1" and
  // a trailing '.' ignored), or else by its data's place, and checks that it
  // records the same data as the ISO 9660 file: `isoSector` and `isoSize`.
  void locate(const std::string& path, std::uint64_t isoSector, std::uint64_t isoSize);

  // Adds to `plan` every UDF change the new placement needs; throws
  // Failure(NoRoom) or Failure(Other) when it cannot be done safely.
  void plan(Edit& edit, const UdfPlacement& placement) const;

  // True when the located file reads as `data` through UDF (the check
  // after writing), compared a chunk at a time.
  bool holds(const Source& data) const;

  const udf::FileEntry& entry() const { return *entry_; }
  // Every UDF path that leads to the located entry, its own among them.
  const std::vector<std::string>& sharingNames() const { return sharingNames_; }
  const udf::Reader& reader() const { return reader_; }

 private:
  UdfUpdate(const Image& image, udf::Reader reader) : image_(&image), reader_(std::move(reader)) {}
  Bytes entryWithPlacement(Bytes sector, const UdfPlacement& placement) const;
  void planPartitionGrowth(Edit& edit, const UdfPlacement& placement) const;
  void planAnchorsCleared(Edit& edit, std::uint64_t first, std::uint64_t end) const;
  void planEndAnchor(Edit& edit, std::uint64_t last) const;
  [[noreturn]] void refuse(Status status, const std::string& reason) const;

  const Image* image_;
  udf::Reader reader_;
  std::optional<udf::FileEntry> entry_;
  std::string name_;  // the path, for messages
  std::vector<std::string> sharingNames_;
};

}  // namespace repack
