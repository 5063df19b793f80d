#include "patch/patchinput.h"

#include <cstring>

namespace repack {

void PatchInput::read(std::uint64_t offset, std::uint8_t* out, std::size_t length, const char* what) const {
  if (offset > size() || length > size() - offset) {
    throw PatchDamage(std::string("the patch ends inside ") + what + " at byte " + std::to_string(offset));
  }
  if (length != 0) readInside(offset, out, length);
}

void MemoryPatchInput::readInside(std::uint64_t offset, std::uint8_t* out, std::size_t length) const {
  std::memcpy(out, bytes_.data() + offset, length);
}

FilePatchInput::FilePatchInput(const FileHandle& file) : file_(file), size_(file.statInfo(Status::HostFile).size) {}

void FilePatchInput::readInside(std::uint64_t offset, std::uint8_t* out, std::size_t length) const {
  if (!file_.readAt(offset, out, length, Status::HostFile)) {
    throw PatchDamage("the patch became shorter while it was read, at byte " + std::to_string(offset));
  }
}

}  // namespace repack
