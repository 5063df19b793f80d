// The sector layer: every structure is read in logical 2048-byte sectors
// through Image, whatever the layout of the file underneath, and every
// change reaches the file through the layout's toFile().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/edit.h"
#include "platform/io.h"
#include "sector/imagefiles.h"
#include "sector/layout.h"

namespace repack {

class Image {
 public:
  // Opens the file for reading and picks its layout; throws
  // Failure(Damaged) when it cannot be read.
  static Image open(const std::string& path);
  // The same for the image's file, and for a raw one the tracks its cue
  // sheet places after the data track.
  static Image open(ImageFiles files);
  // Reopens it for writing too; throws Failure(Other), nothing written,
  // when it cannot, or for a file of several names (hard links).
  void makeWritable();

  const std::string& path() const { return file_.path(); }
  FileHandle& file() { return file_; }
  const FileHandle& file() const { return file_; }

  std::uint64_t sectorCount() const { return layout_->wholeSectors(length_); }
  std::uint64_t firstFreeSector() const { return layout_->firstFreeSector(length_); }
  // Whether the `count` sectors from `first` on all lie inside the image.
  bool hasSectors(std::uint64_t first, std::uint64_t count) const {
    return first <= sectorCount() && count <= sectorCount() - first;
  }
  // Throws Damage when a sector lies past the end of the image.
  Bytes readSectors(std::uint64_t first, std::uint64_t count) const;
  // Logical bytes, read through the sectors that hold them.
  Bytes readBytes(std::uint64_t offset, std::uint64_t length) const;
  // The same a chunk of at most kChunkSize bytes at a time:
  // `visit(at, bytes, length)` with `at` counted from `offset`.
  void forEachChunk(std::uint64_t offset, std::uint64_t length,
                    const std::function<void(std::uint64_t at, const std::uint8_t* bytes, std::size_t length)>& visit) const;
  FileEdit toFile(const Edit& edit) const { return layout_->toFile(file_, edit); }
  std::vector<std::string> describe(const Edit& edit) const { return layout_->describe(file_, edit); }

  // Raw images have tracks: a data track first, maybe others after it.
  bool hasTracks() const { return layout_->hasTracks(); }
  const ImageFiles& files() const { return files_; }
  // How far its data track reaches and may grow (layout.h).
  DataTrackReach reach(const TrackQuestion& question) const { return layout_->reach(file_, question); }

  // A raw Mode 2 image, whose sectors can be read and written whole.
  bool storesXaSectors() const { return layout_->storesXaSectors(); }
  // The `count` sectors from `first` on as their cd::kXaSectorSize bytes
  // after the header, a chunk of sectors at a time: `visit(index, bytes,
  // sectors)` with `index` counted from `first`. Throws Damage when a
  // sector lies past the end, Unsupported for one that is not Mode 2.
  void forEachXaChunk(std::uint64_t first, std::uint64_t count,
                      const std::function<void(std::uint64_t index, const std::uint8_t* bytes, std::size_t sectors)>& visit) const;
  bool hasForm2Sectors(std::uint64_t first, std::uint64_t count) const {
    return layout_->hasForm2Sectors(file_, first, count);
  }

 private:
  // Throws Damage when a sector lies past the end of the image.
  void requireSectors(std::uint64_t first, std::uint64_t count) const;
  Image(FileHandle file, std::unique_ptr<SectorLayout> layout);
  FileHandle file_;
  std::unique_ptr<SectorLayout> layout_;
  std::uint64_t length_ = 0;
  ImageFiles files_;
};

}  // namespace repack
