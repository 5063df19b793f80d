#include "fs/holds.h"

#include <algorithm>

#include "sector/cdsector.h"

namespace repack {

namespace {

// The part of a whole sector that the sector coder keeps as given: the
// subheader and the data, before the EDC (and the ECC) computed from them.
std::size_t givenPart(const std::uint8_t* xaSector) {
  const bool form2 = (xaSector[cd::kSubmodeAt - cd::kSubheaderAt] & cd::kSubmodeForm2) != 0;
  return (form2 ? cd::kForm2EdcAt : cd::kMode2DataAt + cd::kUserDataSize) - cd::kSubheaderAt;
}

// Whether the record's data is `data`'s bytes from `from` on, compared a
// chunk at a time, so that a large file is never held whole.
bool holdsPart(const Image& image, const iso::Record& record, const Source& data, std::uint64_t from,
               const std::function<void(std::uint64_t bytes)>& compared) {
  if (!image.hasSectors(record.extent, record.sectors())) return false;
  bool same = true;
  image.forEachChunk(std::uint64_t{record.extent} * kSectorSize, record.size,
                     [&](std::uint64_t at, const std::uint8_t* bytes, std::size_t length) {
                       if (!same) return;
                       same = data.sameAs(from + at, bytes, length);
                       if (compared) compared(length);
                     });
  return same;
}

}  // namespace

bool holdsData(const Image& image, const iso::Record& record, const Source& data,
               const std::function<void(std::uint64_t bytes)>& compared) {
  return record.size == data.length() && holdsPart(image, record, data, 0, compared);
}

bool holdsSections(const Image& image, const std::vector<const iso::Record*>& sections, const Source& data) {
  std::uint64_t size = 0;
  for (const iso::Record* section : sections) size += section->size;
  if (size != data.length()) return false;
  std::uint64_t from = 0;
  for (const iso::Record* section : sections) {
    if (!holdsPart(image, *section, data, from, {})) return false;
    from += section->size;
  }
  return true;
}

bool holdsWholeSectors(const Image& image, const iso::Record& record, const Source& sectors,
                       const std::function<void(std::uint64_t bytes)>& compared) {
  const std::uint64_t count = sectors.length() / cd::kXaSectorSize;
  if (record.size != count * kSectorSize || !image.hasSectors(record.extent, count)) return false;
  bool same = true;
  image.forEachXaChunk(record.extent, count, [&](std::uint64_t index, const std::uint8_t* stored, std::size_t chunk) {
    if (!same) return;
    ChunkBuffer given(chunk * cd::kXaSectorSize);
    sectors.read(index * cd::kXaSectorSize, given.data(), given.size());
    for (std::size_t i = 0; same && i < chunk; ++i) {
      const std::size_t at = i * cd::kXaSectorSize;
      same = std::equal(given.data() + at, given.data() + at + givenPart(given.data() + at), stored + at);
    }
    if (compared) compared(given.size());
  });
  return same;
}

bool holds(const Image& image, const iso::Record& record, const Source& data, bool wholeSectors,
           const std::function<void(std::uint64_t bytes)>& compared) {
  return wholeSectors ? holdsWholeSectors(image, record, data, compared) : holdsData(image, record, data, compared);
}

}  // namespace repack
