#include "sector/image.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "base/status.h"
#include "base/text.h"
#include "sector/cdsector.h"
#include "sector/rawlayout.h"

namespace repack {

Image::Image(FileHandle file, std::unique_ptr<SectorLayout> layout)
    : file_(std::move(file)), layout_(std::move(layout)), length_(file_.length()) {}

Image Image::open(const std::string& path) {
  FileHandle file = openFile(path, O_RDONLY | O_NONBLOCK, Status::Damaged);
  if (!file.statInfo(Status::Damaged).regular) {
    throw Failure(Status::Damaged, path, "not a regular file");
  }
  // Raw 2352-byte images say so in their first sectors; anything else is
  // taken as plain 2048-byte sectors.
  std::unique_ptr<SectorLayout> layout = RawLayout::detect(file);
  if (!layout) layout = std::make_unique<PlainLayout>();
  Image image(std::move(file), std::move(layout));
  image.files_.image = path;
  return image;
}

Image Image::open(ImageFiles files) {
  Image image = open(files.image);
  if (image.hasTracks()) files.describeRaw();
  image.files_ = std::move(files);
  return image;
}

void Image::makeWritable() {
  // Nothing is written yet: a refusal here is no failed write.
  FileHandle writable;
  try {
    writable = openFile(file_.path(), O_RDWR, Status::Other);
  } catch (const Failure& failure) {
    // The window shows this line (src/toollines.h): `ls` of the image works, so say why this does not.
    if (openRefused(failure)) {
      throw Failure(Status::Other, file_.path(),
                    "cannot be opened for writing (it is read-only, or you may not write it); nothing was written");
    }
    throw Failure(Status::Other, file_.path(), failure.reason() + "; nothing was written");
  }
  const FileInfo info = writable.statInfo(Status::Other);
  if (!(info.identity == identityOf(file_))) {
    throw Failure(Status::Other, file_.path(), "was replaced by another file while being read; nothing was written");
  }
  // The journal lies beside one name; a command through another name would
  // not find it and read a half-written image.
  if (info.names > 1) {
    throw Failure(Status::Other, file_.path(), "has " + std::to_string(info.names) +
                                                   " names (hard links); a put interrupted through one of them could not be "
                                                   "rolled back through the others, so this tool does not write to it");
  }
  file_ = std::move(writable);
}

void Image::requireSectors(std::uint64_t first, std::uint64_t count) const {
  if (!hasSectors(first, count)) {
    throw Damage("sector " + std::to_string(first + count - 1) + " lies past the end of the image (" +
                 std::to_string(sectorCount()) + " sectors)");
  }
}

Bytes Image::readSectors(std::uint64_t first, std::uint64_t count) const {
  requireSectors(first, count);
  Bytes out(static_cast<std::size_t>(count * kSectorSize));
  layout_->read(file_, first, count, out.data());
  return out;
}

Bytes Image::readBytes(std::uint64_t offset, std::uint64_t length) const {
  if (length == 0) return {};
  const std::uint64_t first = offset / kSectorSize;
  const std::uint64_t last = (offset + length - 1) / kSectorSize;
  Bytes sectors = readSectors(first, last - first + 1);
  const auto skip = static_cast<std::ptrdiff_t>(offset - first * kSectorSize);
  if (skip == 0) {  // a file's data starts on a sector: no copy
    sectors.resize(static_cast<std::size_t>(length));
    return sectors;
  }
  return Bytes(sectors.begin() + skip, sectors.begin() + skip + static_cast<std::ptrdiff_t>(length));
}

void Image::forEachChunk(
    std::uint64_t offset, std::uint64_t length,
    const std::function<void(std::uint64_t at, const std::uint8_t* bytes, std::size_t length)>& visit) const {
  if (length == 0) return;
  // One buffer of one size for any length: a put of thousands of small
  // files then gets the same memory back each time instead of fresh pages.
  // A chunk that starts inside a sector needs one sector more.
  ChunkBuffer buffer(kChunkSize + kSectorSize);
  for (std::uint64_t done = 0; done < length; done += kChunkSize) {
    const std::uint64_t piece = std::min<std::uint64_t>(kChunkSize, length - done);
    const std::uint64_t first = (offset + done) / kSectorSize;
    const std::uint64_t count = (offset + done + piece - 1) / kSectorSize - first + 1;
    requireSectors(first, count);
    layout_->read(file_, first, count, buffer.data());
    visit(done, buffer.data() + (offset + done - first * kSectorSize), static_cast<std::size_t>(piece));
  }
}

void Image::forEachXaChunk(
    std::uint64_t first, std::uint64_t count,
    const std::function<void(std::uint64_t index, const std::uint8_t* bytes, std::size_t sectors)>& visit) const {
  constexpr std::uint64_t kSectorsAtOnce = kChunkSize / cd::kXaSectorSize;
  ChunkBuffer buffer(static_cast<std::size_t>(std::min(kSectorsAtOnce, count) * cd::kXaSectorSize));
  for (std::uint64_t done = 0; done < count; done += kSectorsAtOnce) {
    const std::uint64_t sectors = std::min(kSectorsAtOnce, count - done);
    requireSectors(first + done, sectors);
    layout_->readXa(file_, first + done, sectors, buffer.data());
    visit(done, buffer.data(), static_cast<std::size_t>(sectors));
  }
}

}  // namespace repack
