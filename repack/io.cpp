// The part of the file layer that is the same on every system.
#include <cerrno>
#include <cstring>

#include "io.h"

namespace repack {

namespace {

WriteHook& writeHook() {
  static WriteHook hook;
  return hook;
}

}  // namespace

std::string reasonFor(int error) {
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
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
    if (writeHook()) allowed = writeHook()(length);
    if (allowed == 0) throw Failure(status, path_, "write failed: " + reasonFor(EIO));
    const std::size_t put = writeSome(offset, data, allowed, status);
    data += put;
    offset += put;
    length -= put;
  }
}

Bytes readWhole(const FileHandle& file, Status status) {
  const FileInfo info = file.statInfo(status);
  if (!info.regular) throw Failure(status, file.path(), "not a regular file");
  Bytes bytes(static_cast<std::size_t>(info.size));
  if (!file.readAt(0, bytes.data(), bytes.size(), status)) {
    throw Failure(status, file.path(), "file shrank while being read");
  }
  return bytes;
}

FileIdentity identityOf(const FileHandle& file) { return file.statInfo(Status::Other).identity; }

}  // namespace repack
