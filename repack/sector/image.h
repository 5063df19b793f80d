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

namespace repack {

constexpr std::uint32_t kSectorSize = 2048;

constexpr std::uint64_t sectorsFor(std::uint64_t bytes) { return (bytes + kSectorSize - 1) / kSectorSize; }

// Where logical sectors lie in the image file.
class SectorLayout {
 public:
  virtual ~SectorLayout() = default;
  // Logical sectors wholly present in a file of this length.
  virtual std::uint64_t wholeSectors(std::uint64_t fileLength) const = 0;
  // The first logical sector at or after the file's end, where data can be
  // appended without touching anything already there.
  virtual std::uint64_t firstFreeSector(std::uint64_t fileLength) const = 0;
  // Reads `count` sectors from `first` on; they must be wholly present.
  virtual void read(const FileHandle& file, std::uint64_t first, std::uint64_t count,
                    std::uint8_t* out) const = 0;
  // The file regions and length that carry out the edit. Their sources
  // may read `file` while the writer copies them: it must stay open.
  virtual FileEdit toFile(const FileHandle& file, const Edit& edit) const = 0;
  // What the edit writes where in the file, a line each, as a dry run
  // shows it.
  virtual std::vector<std::string> describe(const FileHandle& file, const Edit& edit) const = 0;
  // The first of the sectors [first, end) that belongs to another track
  // than the data track, and why ("raw sector 310 is audio (no sync
  // pattern)"); nothing when none does or the layout has no tracks.
  virtual std::optional<std::string> otherTrackIn(const FileHandle&, std::uint64_t, std::uint64_t) const { return std::nullopt; }
  virtual bool hasTracks() const { return false; }
  // From now on the image ends at sector `end`, where the tracks after
  // its data track start in the same file, and an edit that grows it moves
  // every byte from there on later by the growth (raw layouts only).
  virtual void shiftLaterTracksFrom(std::uint64_t end);
  // That sector, once set.
  virtual std::optional<std::uint64_t> laterTracksFrom() const { return std::nullopt; }

  // Whether it stores Mode 2 sectors whole, so that sectors can be read and
  // written as their cd::kXaSectorSize bytes after the header.
  virtual bool storesXaSectors() const { return false; }
  // Reads `count` such sectors from `first` on, which must be wholly
  // present; throws Unsupported for one that is not Mode 2.
  virtual void readXa(const FileHandle& file, std::uint64_t first, std::uint64_t count, std::uint8_t* out) const;
  // Whether any of the `count` sectors from `first` on (as far as they are
  // present) is a Mode 2 Form 2 sector.
  virtual bool hasForm2Sectors(const FileHandle& file, std::uint64_t first, std::uint64_t count) const;
};

// An ISO image as a plain sequence of 2048-byte sectors.
class PlainLayout : public SectorLayout {
 public:
  std::uint64_t wholeSectors(std::uint64_t fileLength) const override;
  std::uint64_t firstFreeSector(std::uint64_t fileLength) const override;
  void read(const FileHandle& file, std::uint64_t first, std::uint64_t count,
            std::uint8_t* out) const override;
  FileEdit toFile(const FileHandle& file, const Edit& edit) const override;
  std::vector<std::string> describe(const FileHandle& file, const Edit& edit) const override;
};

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
  std::optional<std::string> otherTrackIn(std::uint64_t first, std::uint64_t end) const {
    return layout_->otherTrackIn(file_, first, end);
  }
  // Lets the data track grow past the tracks after it in its file, which
  // then move later by the growth: the image, as a put sees it, ends where
  // they start. Throws Failure(Other) unless the cue sheet places tracks
  // after the data track, all in its own file.
  void shiftLaterTracks();
  // Where those tracks start, once they may shift.
  std::optional<std::uint64_t> laterTracksFrom() const { return layout_->laterTracksFrom(); }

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
