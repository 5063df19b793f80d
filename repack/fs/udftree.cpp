#include "fs/udftree.h"

#include <algorithm>

#include "fs/lookup.h"
#include "fs/names.h"

namespace repack {
namespace {

udf::SectorSource sourceOf(const Image& image) {
  udf::SectorSource source;
  source.sectorCount = image.sectorCount();
  source.read = [&image](std::uint64_t first, std::uint32_t count) {
    return image.readSectors(first, count);
  };
  return source;
}

// The names of a typed path, without versions and trailing dots, as the
// ISO 9660 side compares them.
std::vector<std::string> comparableComponents(const std::string& path) {
  std::vector<std::string> names = componentsOf(path);
  for (std::string& name : names) name = iso::splitVersion(name).name;
  return names;
}

std::string joined(const std::vector<std::string>& path) {
  std::string text;
  for (const auto& part : path) text += "/" + part;
  return text.empty() ? "/" : text;
}

}  // namespace

UdfTree UdfTree::open(const Image& image) {
  return UdfTree(image, udf::Reader(sourceOf(image)));
}

void UdfTree::refuse(Status status, const std::string& reason) const {
  throw Failure(status, image_->path(), reason);
}

const std::vector<std::string>& UdfTree::pathsTo(std::uint32_t block) const {
  if (!pathsByEntry_) pathsByEntry_ = reader_.pathsByEntry();
  static const std::vector<std::string> none;
  const auto names = pathsByEntry_->find(block);
  return names == pathsByEntry_->end() ? none : names->second;
}

UdfFile UdfTree::locate(const std::string& path, std::uint64_t isoSector, std::uint64_t isoSize) const {
  const std::vector<std::string> names = comparableComponents(path);
  const std::string name = joined(names);
  std::optional<udf::FileEntry> found;
  const std::uint32_t start = reader_.volume().partitionStart();
  auto sameData = [&](const udf::FileEntry& entry) {
    if (entry.informationLength != isoSize) return false;
    if (isoSize == 0) return true;
    return !entry.extents.empty() && entry.extents.front().type == 0 &&
           std::uint64_t{start} + entry.extents.front().block == isoSector;
  };
  auto byName = reader_.findPath(names);
  if (byName && !byName->isDirectory() && sameData(*byName)) {
    found = std::move(byName);
  } else if (isoSize != 0 && isoSector >= start) {
    auto byPlace = reader_.filesStartingAt(static_cast<std::uint32_t>(isoSector - start));
    byPlace.erase(std::remove_if(byPlace.begin(), byPlace.end(), [&](const auto& e) { return !sameData(e); }),
                  byPlace.end());
    if (byPlace.size() > 1)
      refuse(Status::Other, "several UDF files share the data of " + name +
                                " and none has its name; cannot tell which one to update");
    if (byPlace.size() == 1) found = std::move(byPlace.front());
  }
  if (!found && isoSize == 0)
    refuse(Status::Other, "the UDF tree holds no empty file named " + name +
                              ", and an empty file has no data to find it by; type its UDF name");
  if (!found)
    refuse(Status::Damaged, "the UDF tree holds no file with the data of " + name +
                                "; its ISO 9660 and UDF views disagree");
  const std::vector<std::string>& sharingNames = pathsTo(found->block);
  if (sharingNames.size() < found->linkCount)
    refuse(Status::Other, "the UDF entry of " + name + " counts " + std::to_string(found->linkCount) +
                              " names, but the UDF tree holds " + std::to_string(sharingNames.size()) +
                              "; cannot tell which names a replacement would change");
  return UdfFile{std::move(*found), name, sharingNames};
}

std::optional<udf::FileEntry> UdfTree::longerFile(const std::string& path, std::uint64_t isoSector,
                                                  std::uint64_t isoSize) const {
  std::optional<udf::FileEntry> file = reader_.findPath(comparableComponents(path));
  if (!file || file->isDirectory() || file->informationLength <= isoSize || file->extents.empty()) return std::nullopt;
  const udf::AllocationExtent& first = file->extents.front();
  if (first.type != 0 || std::uint64_t{reader_.volume().partitionStart()} + first.block != isoSector) return std::nullopt;
  return file;
}

bool UdfTree::holds(const UdfFile& file, const Source& data) const {
  if (file.entry.informationLength != data.length()) return false;
  bool same = true;
  reader_.forEachContentChunk(file.entry, [&](std::uint64_t at, const std::uint8_t* bytes, std::size_t length) {
    same = same && data.sameAs(at, bytes, length);
  });
  return same;
}

}  // namespace repack
