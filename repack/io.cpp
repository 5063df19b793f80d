#include "io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace repack {

namespace {

WriteHook& writeHook() {
  static WriteHook hook;
  return hook;
}

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string reasonFor(int error) {
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

void setWriteHook(WriteHook hook) { writeHook() = std::move(hook); }

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

struct stat FileHandle::statInfo(Status status) const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw Failure(status, path_, "cannot stat: " + reasonFor(errno));
  return info;
}

std::uint64_t FileHandle::length() const { return static_cast<std::uint64_t>(statInfo(Status::Damaged).st_size); }

bool FileHandle::readAt(std::uint64_t offset, std::uint8_t* out, std::size_t length,
                        Status status) const {
  while (length > 0) {
    const ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Failure(status, path_, "read failed: " + reasonFor(errno));
    if (got == 0) return false;
    out += got;
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

void FileHandle::writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                         Status status) {
  while (length > 0) {
    std::size_t allowed = length;
    if (writeHook()) allowed = writeHook()(length);
    if (allowed == 0) throw Failure(status, path_, "write failed: " + reasonFor(EIO));
    const ssize_t put = ::pwrite(fd_, data, allowed, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) throw Failure(status, path_, "write failed: " + reasonFor(errno));
    data += put;
    offset += static_cast<std::uint64_t>(put);
    length -= static_cast<std::size_t>(put);
  }
}

void FileHandle::resize(std::uint64_t length, Status status) {
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    throw Failure(status, path_, "cannot set length: " + reasonFor(errno));
  }
}

void FileHandle::sync(Status status) {
  if (::fsync(fd_) != 0) throw Failure(status, path_, "cannot flush to disk: " + reasonFor(errno));
}

FileHandle openFile(const std::string& path, int flags, Status status, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) throw Failure(status, path, "cannot open: " + reasonFor(errno));
  return FileHandle(fd, path);
}

Bytes readWhole(const FileHandle& file, Status status) {
  const struct stat info = file.statInfo(status);
  if (!S_ISREG(info.st_mode)) throw Failure(status, file.path(), "not a regular file");
  Bytes bytes(static_cast<std::size_t>(info.st_size));
  if (!file.readAt(0, bytes.data(), bytes.size(), status)) {
    throw Failure(status, file.path(), "file shrank while being read");
  }
  return bytes;
}

void syncFolderOf(const std::string& path, Status status) {
  const std::string folder = folderOf(path);
  FileHandle handle = openFile(folder, O_RDONLY | O_DIRECTORY, status);
  handle.sync(status);
}

bool fileExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace repack
