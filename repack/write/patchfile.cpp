#include "write/patchfile.h"

#include <chrono>
#include <random>
#include <sstream>

namespace repack {

namespace {

// A name nobody else would pick: another run writing the same patch gets
// its own temporary, and one of the two renames finds the name taken.
std::string temporaryNameFor(const std::string& path) {
  std::random_device device;
  const std::uint64_t clock = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::ostringstream name;
  name << path << ".tmp-" << std::hex << ((std::uint64_t{device()} << 32 | device()) ^ clock);
  return name.str();
}

}  // namespace

PatchFile PatchFile::create(const std::string& path, Status refused, Status failed) {
  if (fileExists(path)) throw Failure(refused, path, "exists already");
  const std::string temporary = temporaryNameFor(path);
  FileHandle file;
  try {
    // O_EXCL refuses whatever stands there, a symbolic link included.
    file = openFile(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, refused);
  } catch (const Failure& failure) {
    throw Failure(refused, path, "cannot be written: " + failure.reason());
  }
  return PatchFile(path, temporary, std::move(file), refused, failed);
}

PatchFile::PatchFile(std::string path, std::string temporary, FileHandle file, Status refused, Status failed)
    : path_(std::move(path)), temporary_(std::move(temporary)), file_(std::move(file)), refused_(refused), failed_(failed) {}

PatchFile::PatchFile(PatchFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      file_(std::move(other.file_)),
      refused_(other.refused_),
      failed_(other.failed_),
      length_(other.length_) {
  other.temporary_.clear();
}

PatchFile::~PatchFile() {
  if (temporary_.empty()) return;
  file_ = FileHandle();  // closed, so that Windows lets it be removed
  discardFile(temporary_);
}

void PatchFile::append(const std::uint8_t* bytes, std::size_t length) {
  file_.writeAt(length_, bytes, length, failed_);
  length_ += length;
}

void PatchFile::commit() {
  file_.sync(failed_);
  file_ = FileHandle();
  renameWithoutReplacing(temporary_, path_, refused_, "cannot put the patch in place");
  temporary_.clear();
  syncFolderOf(path_, failed_);
}

}  // namespace repack
