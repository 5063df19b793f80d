#include "write/patchfile.h"

namespace repack {

PatchFile PatchFile::create(const std::string& path, Status refused, Status failed) {
  return PatchFile(NewFile::create(path, refused), refused, failed);
}

void PatchFile::append(const std::uint8_t* bytes, std::size_t length) {
  file_.file().writeAt(length_, bytes, length, failed_);
  length_ += length;
}

std::string PatchFile::commit() {
  file_.file().sync(failed_);
  const std::string path = file_.path();
  if (!file_.name(refused_)) throw Failure(refused_, path, "exists already");
  try {
    syncFolderOf(path, failed_);
  } catch (const Failure& failure) {
    return path + ": the patch is complete, but its name may not be on the disc yet: " + failure.reason();
  }
  return {};
}

}  // namespace repack
