// What a command will change, below both the sector layer and the planner:
// an Edit in logical image bytes (sector * 2048 + offset), as the planner
// sees the image, and a FileEdit in file bytes, as the writer applies it.
// New bytes are not held whole: each change reads them from a Source (the
// host file, zeros, a few bytes in memory, or bytes the layout computes),
// so that a put of any size runs in constant memory.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/chunk.h"

namespace repack {

// Where `length` new bytes come from: the first `dataLength` from an
// origin, the rest zeros. Copies share the origin.
class Source {
 public:
  // Something that can produce bytes on demand.
  class Origin {
   public:
    virtual ~Origin() = default;
    virtual void read(std::uint64_t at, std::uint8_t* out, std::size_t length) const = 0;
  };

  Source() = default;
  static Source bytes(Bytes data);
  static Source zeros(std::uint64_t length);
  static Source computed(std::shared_ptr<const Origin> origin, std::uint64_t length);

  std::uint64_t length() const { return length_; }
  // The same bytes followed by zeros up to `length`.
  Source paddedTo(std::uint64_t length) const;
  Source slice(std::uint64_t at, std::uint64_t length) const;
  // The same bytes with `bytes` laid over them from `at` on (which must lie
  // inside): a table a boot file carries inside its data.
  Source withBytesAt(std::uint64_t at, Bytes bytes) const;
  // Copies the `length` bytes from `at` on, which must lie inside.
  void read(std::uint64_t at, std::uint8_t* out, std::size_t length) const;
  // Whether its `length` bytes from `at` on (which must lie inside) are
  // these: a check after writing compares a chunk read back at a time.
  bool sameAs(std::uint64_t at, const std::uint8_t* bytes, std::size_t length) const;
  // Calls `visit(at, bytes, length)` for consecutive chunks of at most
  // kChunkSize bytes; laid at file byte `offset`, each but the last ends on
  // a multiple of `boundary` there (see chunkEnd).
  void forEachChunk(const std::function<void(std::uint64_t at, const std::uint8_t* bytes, std::size_t length)>& visit,
                    std::uint64_t offset = 0, std::uint64_t boundary = 1) const;

 private:
  std::shared_ptr<const Origin> origin_;  // none: all zeros
  std::uint64_t from_ = 0;
  std::uint64_t dataLength_ = 0;
  std::uint64_t length_ = 0;
};

struct Change {
  std::uint64_t offset = 0;  // logical image byte
  Source source;
  std::string what;  // e.g. "data length of /DATA/LOGO.INT in the Joliet tree"
  std::uint64_t end() const { return offset + source.length(); }
};

// Whole sectors given as the bytes a raw layout stores after each sector's
// header (Mode 2: subheader, data, EDC, ECC), for files of audio or video
// sectors that have no 2048-byte form.
struct SectorChange {
  std::uint64_t first = 0;  // logical sector
  std::uint64_t count = 0;
  Source sectors;
  std::string what;
  std::uint64_t end() const { return first + count; }
};

class Edit {
 public:
  // Keeps the changes in order; two changes that overlap are a planner bug.
  void add(std::uint64_t offset, Source source, std::string what);
  void add(std::uint64_t offset, Bytes bytes, std::string what) {
    add(offset, Source::bytes(std::move(bytes)), std::move(what));
  }
  // Adds the changes of another edit of the same image. A change of the
  // same field (the same `what`) as one already here, over some of the same
  // bytes, replaces it: the later plan knows more of the image's end. Other
  // overlaps are a planner bug. The longer growth wins.
  void merge(const Edit& other);
  // Lays a few bytes over part of one change already added, which is split
  // around them (a table a boot file carries inside its data).
  void overlay(std::uint64_t offset, Bytes bytes, std::string what);
  // The image grows to this many logical sectors (the new bytes past its
  // old end, as far as no change covers them, are zero).
  void growTo(std::uint64_t sectors) { sectorCount_ = sectors; }
  // The data track ends at logical sector `sector`, where the tracks after
  // it start in the same file: a growth moves every byte from there on
  // later by the growth (raw layouts only).
  void moveLaterTracksFrom(std::uint64_t sector) { laterTracksFrom_ = sector; }
  // Whether a sector is the last of the replaced file or no longer is:
  // layouts that mark file ends in the sector itself (Mode 2) follow it.
  void markFileEnd(std::uint64_t sector, bool isEnd) { fileEnds_[sector] = isEnd; }
  // Writes `count` whole sectors from `first` on; they must not overlap
  // another sector change.
  void addSectors(std::uint64_t first, std::uint64_t count, Source sectors, std::string what);

  const std::vector<Change>& changes() const { return changes_; }
  std::uint64_t sectorCount() const { return sectorCount_; }  // 0: length unchanged
  const std::map<std::uint64_t, bool>& fileEnds() const { return fileEnds_; }
  const std::vector<SectorChange>& sectorChanges() const { return sectorChanges_; }
  const std::optional<std::uint64_t>& laterTracksFrom() const { return laterTracksFrom_; }

 private:
  std::vector<Change> changes_;
  std::vector<SectorChange> sectorChanges_;  // in order, apart
  std::uint64_t sectorCount_ = 0;
  std::map<std::uint64_t, bool> fileEnds_;
  std::optional<std::uint64_t> laterTracksFrom_;
};

struct FileRegion {
  std::uint64_t offset = 0;  // file byte
  Source source;
  // Its source reads bytes of the file itself, before `offset` (tracks
  // that move later in their file): it is written before every other
  // region and from its end, so that each byte is read before it is
  // overwritten.
  bool movesFileBytes = false;
  std::uint64_t movedFrom = 0;  // with movesFileBytes: the file byte its source starts at
  std::uint64_t end() const { return offset + source.length(); }
};

struct FileEdit {
  std::vector<FileRegion> regions;  // in order, not overlapping
  // The file's length afterwards. A shorter file is cut: the region of
  // the cut tail, from here to the old end, keeps its bytes in the journal
  // and is not written.
  std::uint64_t newLength = 0;
  // Regions start on a stored sector of this size, and a write must not end
  // inside one: a raw layout reads each sector it encodes from the image,
  // and would read one half written by the chunk before.
  std::uint64_t sectorSize = 1;
  std::uint64_t bytesWritten() const;
};

}  // namespace repack
