// The UDF half of a put on a bridge image: the changes that keep both
// views of the replaced file the same: its File Entry and, when its data
// moves past the end of the partition, the partition, the integrity
// descriptor and the end anchor.
#pragma once

#include <cstdint>
#include <string>

#include "base/edit.h"
#include "fs/udftree.h"
#include "sector/image.h"

namespace repack {

// Where the file's data lies after the put.
struct UdfPlacement {
  std::uint64_t firstSector = 0;
  std::uint64_t size = 0;
  std::uint64_t oldImageSectors = 0;  // the image's length before the put
  std::uint64_t newImageSectors = 0;  // and after it
  // The sectors [from, end) that files put before it in the same put grow
  // or append at the end of the image: the anchors there lie under their
  // data. Empty when from and end are the old image's length.
  std::uint64_t earlierDataFrom = 0;
  std::uint64_t earlierDataEnd = 0;
};

// The changes that keep a located UDF file the same as its ISO 9660 twin.
class UdfUpdate {
 public:
  UdfUpdate(const UdfTree& tree, const UdfFile& file) : tree_(&tree), file_(&file) {}

  // Adds to `edit` every UDF change the new placement needs; throws
  // Failure(NoRoom) or Failure(Other) when it cannot be done safely.
  void plan(Edit& edit, const UdfPlacement& placement) const;

 private:
  Bytes entryWithPlacement(Bytes sector, const UdfPlacement& placement) const;
  void planPartitionGrowth(Edit& edit, const UdfPlacement& placement) const;
  void planAnchorsCleared(Edit& edit, std::uint64_t first, std::uint64_t end) const;
  void planEndAnchor(Edit& edit, std::uint64_t last) const;
  [[noreturn]] void refuse(Status status, const std::string& reason) const;
  const Image& image() const { return tree_->image(); }
  const udf::Volume& volume() const { return tree_->reader().volume(); }

  const UdfTree* tree_;
  const UdfFile* file_;
};

}  // namespace repack
