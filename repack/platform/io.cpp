// The part of the file layer that is the same on every system.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iomanip>
#include <random>
#include <sstream>
#include <utility>

#include "base/text.h"
#include "platform/io.h"
#include "platform/io_internal.h"

namespace repack {

namespace {

WriteHook& writeHook() {
  static WriteHook hook;
  return hook;
}

}  // namespace

std::string reasonFor(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = lowerAscii(text[0]);
  return text;
}

bool openRefused(const Failure& failure) {
  for (int error : {EACCES, EPERM, EROFS}) {
    if (failure.reason() == "cannot open: " + reasonFor(error)) return true;
  }
  return false;
}

void setWriteHook(WriteHook hook) { writeHook() = std::move(hook); }

FileHandle::FileHandle(FileHandle&& other) noexcept : native_(other.native_), path_(std::move(other.path_)) {
  other.native_ = kClosed;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    close();
    native_ = other.native_;
    path_ = std::move(other.path_);
    other.native_ = kClosed;
  }
  return *this;
}

FileHandle::~FileHandle() { close(); }

std::uint64_t FileHandle::length() const { return statInfo(Status::Damaged).size; }

bool FileHandle::readAt(std::uint64_t offset, std::uint8_t* out, std::size_t length, Status status) const {
  while (length > 0) {
    const std::size_t got = readSome(offset, out, length, status);
    if (got == 0) return false;
    out += got;
    offset += got;
    length -= got;
  }
  return true;
}

void FileHandle::writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t length, Status status) {
  while (length > 0) {
    std::size_t allowed = length;
    if (writeHook()) allowed = writeHook()(offset, length);
    if (allowed == 0) throw Failure(status, path_, "write failed: " + reasonFor(EIO));
    const std::size_t put = writeSome(offset, data, allowed, status);
    data += put;
    offset += put;
    length -= put;
  }
}

FileHandle openHostFile(const std::string& path) {
  FileHandle host = openFile(path, O_RDONLY | O_NONBLOCK, Status::HostFile);
  const FileInfo info = host.statInfo(Status::HostFile);
  if (!info.regular) throw Failure(Status::HostFile, path, "not a regular file");
  // Files of /proc and /sys say they are empty and read as text: their
  // bytes could not be read twice the same, as a put needs them.
  std::uint8_t beyond = 0;
  if (host.readAt(info.size, &beyond, 1, Status::HostFile)) {
    throw Failure(Status::HostFile, path, "holds more bytes than its size of " + std::to_string(info.size) +
                                              " says (a file of the system, not a regular file)");
  }
  return host;
}

FileIdentity identityOf(const FileHandle& file) { return file.statInfo(Status::Other).identity; }

NewFile::NewFile(FileHandle folder, std::string name, std::string temporary, FileHandle file)
    : folder_(std::move(folder)), name_(std::move(name)), temporary_(std::move(temporary)), file_(std::move(file)) {}

NewFile::NewFile(NewFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      temporary_(std::move(other.temporary_)),
      file_(std::move(other.file_)),
      pending_(std::exchange(other.pending_, false)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    drop();
    folder_ = std::move(other.folder_);
    name_ = std::move(other.name_);
    temporary_ = std::move(other.temporary_);
    file_ = std::move(other.file_);
    pending_ = std::exchange(other.pending_, false);
  }
  return *this;
}

NewFile::~NewFile() { drop(); }

// Short, so that it fits beside a name of any length, and begun with a dot,
// which hides it from most listings for the moment it lives.
std::string NewFile::temporaryName() {
  static std::mt19937_64 random{std::random_device{}() ^
                                static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  std::ostringstream name;
  name << kTemporaryMark << std::hex << std::setw(16) << std::setfill('0') << random();
  return name.str();
}

}  // namespace repack
