// What the plan of every file of one put reads of the image beyond its
// ISO 9660 trees: the system area and its partition tables, the boot
// catalog and the UDF tree, and the room the image has to grow. Each is
// read when a plan first needs it and kept, so that a put of many files
// reads each once.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "fs/eltorito.h"
#include "fs/iso.h"
#include "fs/udftree.h"
#include "plan/hybrid.h"
#include "plan/room.h"
#include "sector/image.h"

namespace repack {

class PlanningContext {
 public:
  // Both must outlive the context. With `shiftLaterTracks`, a growth of
  // the data track moves the tracks after it (room.h).
  PlanningContext(const Image& image, const iso::FileSystem& fs, bool shiftLaterTracks)
      : image_(&image), fs_(&fs), room_(image, fs, shiftLaterTracks) {}

  // The first sectors of the system area, where partition tables and maps lie.
  ByteView systemArea() const;
  const SystemAreaTables& tables() const;
  // The catalog the file system names; only when it names one.
  const eltorito::BootCatalog& bootCatalog() const;
  // The UDF tree of a bridge image; only when the file system has one.
  const UdfTree& udf() const;
  // The first sector after every sector a record of any tree claims.
  std::uint64_t claimedEnd() const;
  // Where new data may go past the files' own sectors.
  const Room& room() const { return room_; }

 private:
  const Image* image_;
  const iso::FileSystem* fs_;
  mutable std::optional<Bytes> systemArea_;
  mutable std::optional<SystemAreaTables> tables_;
  mutable std::optional<eltorito::BootCatalog> bootCatalog_;
  mutable std::optional<UdfTree> udf_;
  mutable std::optional<std::uint64_t> claimedEnd_;
  Room room_;
};

}  // namespace repack
