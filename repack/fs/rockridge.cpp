#include "fs/rockridge.h"

#include <string>
#include <utility>

#include "base/status.h"
#include "base/text.h"
#include "fs/iso_internal.h"

namespace repack::iso {

namespace {

constexpr int kMaxContinuations = 64;
// AAIP component records (libisofs' AL entries): a flags byte whose bit
// 0 says that the next record continues this component, a length and
// the bytes. Components alternate between name and value. They are extra
// metadata: a record that runs past its entries ends them, no damage.
std::vector<std::pair<std::string, Bytes>> attributesFrom(ByteView components) {
  std::vector<std::pair<std::string, Bytes>> attributes;
  std::vector<Bytes> parts;
  Bytes part;
  for (std::size_t pos = 0; components.size - pos >= 2 && components.u8(pos + 1) <= components.size - pos - 2;) {
    const std::uint8_t flags = components.u8(pos);
    const ByteView bytes = components.sub(pos + 2, components.u8(pos + 1), "AAIP component");
    part.insert(part.end(), bytes.data, bytes.data + bytes.size);
    pos += 2 + bytes.size;
    if ((flags & 1) != 0) continue;
    parts.push_back(std::move(part));
    part.clear();
  }
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    attributes.emplace_back(std::string(parts[i].begin(), parts[i].end()), std::move(parts[i + 1]));
  }
  return attributes;
}

}  // namespace

RockRidge::RockRidge(const Image& image, const Record& root, std::vector<SectorRange>& structures)
    : image_(image), structures_(structures) {
  if (root.extent >= image.sectorCount()) {
    throw Damage("root directory at byte " + num(root.at) + " points past the end of the image");
  }
  const Bytes first = image.readSectors(root.extent, 1);
  const ByteView sectorBytes(first, std::uint64_t{root.extent} * kSectorSize);
  const std::size_t dotLength = sectorBytes.u8(kDrLength);
  if (dotLength >= kDrMinLength) detect(sectorBytes.sub(0, dotLength, "directory record"));
}

// The SP entry comes first in the system use area, or after a CD-ROM XA
// record there (pycdlib's xa=True), as Linux and isoinfo find it. Its skip
// count then steps over the other records' XA bytes.
void RockRidge::detect(ByteView rootDot) {
  const ByteView area = systemUseOf(rootDot);
  for (std::size_t at : {std::size_t{0}, kXaRecordSize}) {
    if (at == kXaRecordSize && (area.size < kXaRecordSize || area.text(kXaSignature, 2) != "XA")) return;
    if (area.size - at >= 7 && area.text(at, 2) == "SP" && area.u8(at + 4) == 0xBE && area.u8(at + 5) == 0xEF) {
      present_ = true;
      skip_ = area.u8(at + 6);
      return;
    }
  }
}

void RockRidge::apply(ByteView recordBytes, Record& record) {
  if (!present_) return;
  ByteView area = systemUseOf(recordBytes, skip_);
  Bytes continuation;
  Bytes components;  // of every AL entry, in order
  for (int hops = 0;; ++hops) {
    std::optional<std::uint64_t> next;
    std::uint32_t nextLength = 0;
    readEntries(area, record, next, nextLength, components);
    if (!next) {
      record.attributes = attributesFrom(ByteView(components, area.base));
      return;
    }
    if (hops == kMaxContinuations) throw Damage("Rock Ridge continuation areas loop at byte " + num(area.base));
    const std::uint64_t sector = *next / kSectorSize;
    structures_.push_back({sector, 1, "Rock Ridge continuation area"});
    continuation = image_.readSectors(sector, 1);
    area = ByteView(continuation, sector * kSectorSize).sub(*next % kSectorSize, nextLength, "Rock Ridge continuation area");
  }
}

void RockRidge::readEntries(ByteView area, Record& record, std::optional<std::uint64_t>& next,
                            std::uint32_t& nextLength, Bytes& components) {
  std::size_t pos = 0;
  while (area.size - pos >= 4 && area.u8(pos) != 0) {
    const std::size_t length = area.u8(pos + 2);
    if (length < 4 || length > area.size - pos) throw Damage("Rock Ridge entry at byte " + num(area.base + pos) + " has a bad length");
    const ByteView entry = area.sub(pos, length, "Rock Ridge entry");
    const std::string signature = entry.text(0, 2);
    if (signature == "ST") return;
    if (signature == "CE") {
      const std::uint32_t block = entry.both32(4, "continuation sector");
      const std::uint32_t offset = entry.both32(12, "continuation offset");
      nextLength = entry.both32(20, "continuation length");
      if (offset >= kSectorSize || nextLength > kSectorSize - offset) {
        throw Damage("Rock Ridge continuation at byte " + num(entry.base) + " crosses a sector boundary");
      }
      next = std::uint64_t{block} * kSectorSize + offset;
    } else if (signature == "NM" && length >= 5 && (entry.u8(4) & 0x06) == 0) {
      record.longName += entry.text(5, length - 5);
    } else if (signature == "SL") {
      record.symlink = true;
    } else if (signature == "CL" && length >= 12) {
      record.childLink = entry.both32(4, "child link");
    } else if (signature == "RE") {
      record.relocated = true;
    } else if (signature == "PX" && length >= 12) {
      record.mode = entry.both32(4, "file mode");
    } else if (signature == "AL" && length >= 5) {
      components.insert(components.end(), entry.data + 5, entry.data + length);
    }
    pos += length;
  }
}

}  // namespace repack::iso
