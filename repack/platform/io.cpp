// The part of the file layer that is the same on every system.
#include <cerrno>
#include <cstring>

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

}  // namespace repack
