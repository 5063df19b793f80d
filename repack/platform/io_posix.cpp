// The file layer on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/io.h"

namespace repack {

namespace {

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

void FileHandle::close() noexcept {
  if (native_ >= 0) ::close(native_);
  native_ = kClosed;
}

FileInfo FileHandle::statInfo(Status status) const {
  struct stat info {};
  if (::fstat(native_, &info) != 0) throw Failure(status, path_, "cannot stat: " + reasonFor(errno));
  return FileInfo{S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_size),
                  FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
                  static_cast<std::uint64_t>(info.st_nlink),
                  std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec};
}

std::size_t FileHandle::readSome(std::uint64_t offset, std::uint8_t* out, std::size_t length, Status status) const {
  for (;;) {
    const ssize_t got = ::pread(native_, out, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Failure(status, path_, "read failed: " + reasonFor(errno));
    return static_cast<std::size_t>(got);
  }
}

std::size_t FileHandle::writeSome(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                                  Status status) {
  for (;;) {
    const ssize_t put = ::pwrite(native_, data, length, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) throw Failure(status, path_, "write failed: " + reasonFor(errno));
    return static_cast<std::size_t>(put);
  }
}

void FileHandle::resize(std::uint64_t length, Status status) {
  if (::ftruncate(native_, static_cast<off_t>(length)) != 0) {
    throw Failure(status, path_, "cannot set length: " + reasonFor(errno));
  }
}

void FileHandle::sync(Status status) {
  if (::fsync(native_) != 0) throw Failure(status, path_, "cannot flush to disk: " + reasonFor(errno));
}

void FileHandle::prefetch(std::uint64_t offset, std::uint64_t length) const {
  posix_fadvise(native_, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

void FileHandle::startFlush(std::uint64_t offset, std::uint64_t length) {
#ifdef __linux__
  ::sync_file_range(native_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)length;
#endif
}

// flock, not fcntl locks: those are dropped when any descriptor of the file
// in this process closes, and the image is opened and closed several times.
bool FileHandle::tryLock() { return !(::flock(native_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK); }

std::optional<std::uint64_t> FileHandle::freeSpace() const {
  struct statvfs space {};
  if (::fstatvfs(native_, &space) != 0) return std::nullopt;
  return std::uint64_t{space.f_bavail} * space.f_frsize;
}

bool FileHandle::setModifiedTime(std::int64_t seconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  return ::futimens(native_, times) == 0;
}

void FileHandle::takeAccessOf(const FileHandle& other, Status status) {
  struct stat info {};
  if (::fstat(other.native_, &info) != 0) throw Failure(status, other.path_, "cannot stat: " + reasonFor(errno));
  // Owner first: a change of owner may clear the set-ID bits. One who may
  // not give the file away may still give it a group they are in.
  bool owned = ::fchown(native_, info.st_uid, info.st_gid) == 0;
  if (!owned && errno == EPERM) owned = ::fchown(native_, static_cast<uid_t>(-1), info.st_gid) == 0 || errno == EPERM;
  if (!owned) throw Failure(status, path_, "cannot set the owner: " + reasonFor(errno));
  if (::fchmod(native_, info.st_mode & 07777) != 0) throw Failure(status, path_, "cannot set permissions: " + reasonFor(errno));
}

Folder Folder::openEmpty(const std::string& path, Status status) {
  const bool made = ::mkdir(path.c_str(), 0777) == 0;
  if (!made && errno != EEXIST) throw Failure(status, path, "cannot make the folder: " + reasonFor(errno));
  FileHandle handle = openFile(path, O_RDONLY | O_DIRECTORY, status);
  if (!made && !listFolder(path, status).empty()) throw Failure(status, path, "is not an empty folder");
  return Folder(std::move(handle));
}

std::optional<Folder> Folder::makeFolder(const std::string& name, Status status) const {
  if (::mkdirat(handle_.native_, name.c_str(), 0777) != 0) {
    if (errno == EEXIST) return std::nullopt;
    throw Failure(status, pathOf(name), "cannot make the folder: " + reasonFor(errno));
  }
  const int fd = ::openat(handle_.native_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw Failure(status, pathOf(name), "cannot open: " + reasonFor(errno));
  return Folder(FileHandle(fd, pathOf(name)));
}

std::optional<FileHandle> Folder::makeFile(const std::string& name, Status status) const {
  // O_EXCL refuses whatever stands there, a symbolic link included.
  const int fd = ::openat(handle_.native_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) return std::nullopt;
  if (fd < 0) throw Failure(status, pathOf(name), "cannot create: " + reasonFor(errno));
  return FileHandle(fd, pathOf(name));
}

void Folder::removeFile(const std::string& name) const { ::unlinkat(handle_.native_, name.c_str(), 0); }

std::vector<FolderEntry> listFolder(const std::string& path, Status status) {
  DIR* listing = ::opendir(path.c_str());
  if (!listing) throw Failure(status, path, "cannot read the folder: " + reasonFor(errno));
  std::vector<FolderEntry> entries;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    FolderEntry::Kind kind = FolderEntry::Kind::Other;
    if (::fstatat(::dirfd(listing), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISREG(info.st_mode)) kind = FolderEntry::Kind::File;
      else if (S_ISDIR(info.st_mode)) kind = FolderEntry::Kind::Folder;
      else if (S_ISLNK(info.st_mode)) kind = FolderEntry::Kind::Link;
    }
    entries.push_back({name, kind});
  }
  ::closedir(listing);
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

std::optional<std::string> nameRefusedByHost(const std::string& /*name*/) { return std::nullopt; }

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

FileHandle openFile(const std::string& path, int flags, Status status, int mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) throw Failure(status, path, "cannot open: " + reasonFor(errno));
  return FileHandle(fd, path);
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

void replaceFile(const std::string& from, const std::string& to, Status status, const std::string& what) {
  if (std::rename(from.c_str(), to.c_str()) != 0) throw Failure(status, to, what + ": " + reasonFor(errno));
}

// A file system without renameat2's RENAME_NOREPLACE takes a hard link,
// which fails as well when the name is taken, and the removal of the old name.
void renameWithoutReplacing(const std::string& from, const std::string& to, Status status, const std::string& what) {
  int result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
    result = ::link(from.c_str(), to.c_str());
    if (result == 0) ::unlink(from.c_str());
  }
  if (result != 0 && errno == EEXIST) throw Failure(status, to, "exists already");
  if (result != 0) throw Failure(status, to, what + ": " + reasonFor(errno));
}

void removeFile(const std::string& path, Status status, const std::string& what) {
  if (::unlink(path.c_str()) != 0) throw Failure(status, path, what + ": " + reasonFor(errno));
}

void discardFile(const std::string& path) noexcept { ::unlink(path.c_str()); }

std::string pathInFolder(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string fileNameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string realPathOf(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string real(resolved);
  std::free(resolved);
  return real;
}

std::vector<std::string> utf8Arguments(int argc, char** argv) { return {argv + std::min(argc, 1), argv + argc}; }

struct Utf8Console::Streams {};

Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;

}  // namespace repack
