// Thin wrappers over POSIX file calls that report failures as Failure with
// the file's name and the system's reason, and the one place every write
// to an image or a journal goes through.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "bytes.h"
#include "status.h"

namespace repack {

// The system's text for an error number, lowercase as messages are.
std::string reasonFor(int error);

// Tests set this to stop or fail a run after some bytes have been written.
// It is called before each write with that write's size and returns how
// many of its bytes may be written; fewer makes the write fail with EIO.
// Unset, every byte is written.
using WriteHook = std::function<std::size_t(std::size_t bytes)>;
void setWriteHook(WriteHook hook);

// An open file descriptor, closed on destruction.
class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // fstat(2) of the file; throws Failure(status, path, reason).
  struct stat statInfo(Status status) const;
  std::uint64_t length() const;
  // Reads exactly `length` bytes at `offset`; false when the file ends
  // first. A system error throws Failure(status, path, reason).
  bool readAt(std::uint64_t offset, std::uint8_t* out, std::size_t length,
              Status status = Status::Damaged) const;
  // Each throws Failure(status, path, reason) on a system error.
  void writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t length, Status status);
  void resize(std::uint64_t length, Status status);
  void sync(Status status);

 private:
  int fd_ = -1;
  std::string path_;
};

// Opens with open(2) flags; throws Failure(status, path, reason).
FileHandle openFile(const std::string& path, int flags, Status status, mode_t mode = 0666);
// The whole of a small file (a journal, a host file) in memory.
Bytes readWhole(const FileHandle& file, Status status);
// Makes a rename or an unlink in the file's folder durable.
void syncFolderOf(const std::string& path, Status status);
bool fileExists(const std::string& path);

}  // namespace repack
