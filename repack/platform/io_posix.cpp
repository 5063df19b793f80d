// The file layer on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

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

bool FileHandle::identityLasts() const {
#ifdef __linux__
  // The magic numbers of statfs(2) for file systems that number files as
  // they meet them: FUSE and fuseblk, NFS, SMB, CIFS, SMB2, FAT, exFAT.
  constexpr std::array<unsigned long, 7> kFleeting{0x65735546, 0x6969, 0x517B, 0xFF534D42, 0xFE534D42, 0x4D44, 0x2011BAB0};
  struct statfs system {};
  if (::fstatfs(native_, &system) != 0) return true;  // as strict as where they last
  const auto type = static_cast<unsigned long>(system.f_type) & 0xFFFFFFFFul;
  return std::find(kFleeting.begin(), kFleeting.end(), type) == kFleeting.end();
#else
  return true;
#endif
}

std::uint32_t FileHandle::cloneBlockSize() const {
#ifdef __linux__
  // The magic numbers of statfs(2) for btrfs and XFS; an XFS made without
  // reflink refuses the clone itself.
  constexpr std::array<unsigned long, 2> kCloning{0x9123683E, 0x58465342};
  struct statfs system {};
  if (::fstatfs(native_, &system) != 0 || system.f_bsize <= 0) return 0;
  const auto type = static_cast<unsigned long>(system.f_type) & 0xFFFFFFFFul;
  if (std::find(kCloning.begin(), kCloning.end(), type) == kCloning.end()) return 0;
  return static_cast<std::uint32_t>(system.f_bsize);
#else
  return 0;
#endif
}

bool FileHandle::cloneInto(FileHandle& target, std::uint64_t offset, std::uint64_t length, std::uint64_t at,
                           Status status) const {
#ifdef FICLONERANGE
  const file_clone_range range{native_, offset, length, at};
  if (::ioctl(target.native_, FICLONERANGE, &range) == 0) return true;
  // A failing disc is no refusal; anything else leaves the copy to do it.
  if (errno == EIO) {
    throw Failure(status, target.path_, "cannot share the image's blocks: " + reasonFor(errno));
  }
  return false;
#else
  (void)target, (void)offset, (void)length, (void)at, (void)status;
  return false;
#endif
}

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

namespace {

// "DIR/" would lead through a link at DIR, where "DIR" does not.
std::string withoutTrailingSlashes(const std::string& path) {
  const auto last = path.find_last_not_of('/');
  return last == std::string::npos ? path.substr(0, 1) : path.substr(0, last + 1);
}

bool holdsNothing(int folder, const std::string& path, Status status) {
  const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
  if (!listing) {
    if (listed >= 0) ::close(listed);
    throw Failure(status, path, "cannot read the folder: " + reasonFor(errno));
  }
  bool empty = true;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") empty = false;
  }
  ::closedir(listing);
  return empty;
}

}  // namespace

Folder Folder::openEmpty(const std::string& path, Status status) {
  const std::string named = withoutTrailingSlashes(path);
  if (::mkdir(named.c_str(), 0777) != 0 && errno != EEXIST) {
    throw Failure(status, path, "cannot make the folder: " + reasonFor(errno));
  }
  // Opened once, never through a link: what is made below goes into this
  // folder whatever then stands at its name.
  const int fd = ::open(named.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat info {};
    if (::lstat(named.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      throw Failure(status, path, "is a symbolic link, not a folder");
    }
    throw Failure(status, path, "cannot open: " + reasonFor(error));
  }
  FileHandle handle(fd, path);
  if (!holdsNothing(fd, path, status)) throw Failure(status, path, "is not an empty folder");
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

std::optional<NewFile> Folder::makeFile(const std::string& name, Status status) const {
  const int fd = ::fcntl(handle_.native_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) throw Failure(status, pathOf(name), "cannot create: " + reasonFor(errno));
  return NewFile::makeIn(FileHandle(fd, path()), name, pathOf(name), status);
}

namespace {

constexpr std::array<int, 3> kStopSignals{SIGINT, SIGTERM, SIGHUP};

// The temporary names of NewFiles being written, which a stop signal
// removes: slots that a signal handler reads, each a folder's descriptor
// (-1 when free) and a name in it.
struct Doomed {
  volatile sig_atomic_t folder = -1;
  char name[64] = {};
};
std::array<Doomed, 4> doomed;

void removeTemporariesAndStop(int signal) {
  for (const Doomed& slot : doomed) {
    if (slot.folder >= 0) ::unlinkat(slot.folder, slot.name, 0);
  }
  // SA_RESETHAND made the signal's action the default again: once this
  // handler returns, the program ends as the signal asks.
  ::raise(signal);
}

// While it lives, the stop signals wait.
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kStopSignals) sigaddset(&held, signal);
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~StopSignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Called with the stop signals held. A signal that is ignored, or that the
// program handles itself, is left as it is.
void removeOnStop(int folder, const std::string& name) {
  for (int signal : kStopSignals) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    if (current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndStop;
    sigemptyset(&action.sa_mask);
    for (int other : kStopSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal, &action, nullptr);
  }
  for (Doomed& slot : doomed) {
    if (slot.folder >= 0) continue;
    name.copy(slot.name, sizeof slot.name - 1);
    slot.name[name.size()] = '\0';
    slot.folder = folder;
    return;
  }
  throw std::logic_error("more files written at once than a stop signal can remove");
}

void keepOnStop(int folder, const std::string& name) {
  const StopSignalsHeld held;
  for (Doomed& slot : doomed) {
    if (slot.folder == folder && name == slot.name) slot.folder = -1;
  }
}

// Whether a rename to a name that is taken would be refused (EEXIST) by
// this file system: renameat2's RENAME_NOREPLACE, or else a hard link and
// the removal of the old name. FAT and exFAT have neither; there only a
// look just before the rename keeps it from replacing a file.
int renameNoReplace(int fromFolder, const char* from, int toFolder, const char* to) {
  if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  if (::linkat(fromFolder, from, toFolder, to, 0) == 0) return ::unlinkat(fromFolder, from, 0);
  if (errno != EPERM && errno != ENOTSUP && errno != EXDEV) return -1;
  struct stat there {};
  if (::fstatat(toFolder, to, &there, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(fromFolder, from, toFolder, to);
}

// Gives a file made with O_TMPFILE a name. Through /proc, as a link from
// the descriptor itself (AT_EMPTY_PATH) takes a privilege.
int linkUnnamed(int file, int folder, const char* name) {
  const std::string self = "/proc/self/fd/" + std::to_string(file);
  const int result = ::linkat(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW);
  if (result == 0 || errno != ENOENT) return result;
  return ::linkat(file, "", folder, name, AT_EMPTY_PATH);  // no /proc
}

}  // namespace

NewFile NewFile::create(const std::string& path, Status status) {
  FileHandle folder;
  try {
    folder = openFile(folderOf(path), O_RDONLY | O_DIRECTORY, status);
  } catch (const Failure& failure) {
    throw Failure(status, path, "cannot create: " + failure.reason());
  }
  std::optional<NewFile> made = makeIn(std::move(folder), fileNameOf(path), path, status);
  if (!made) throw Failure(status, path, "exists already");
  return std::move(*made);
}

std::optional<NewFile> NewFile::makeIn(FileHandle folder, const std::string& name, const std::string& path,
                                       Status status) {
  struct stat there {};
  if (::fstatat(folder.native_, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) return std::nullopt;
  if (errno != ENOENT) throw Failure(status, path, "cannot create: " + reasonFor(errno));
  const int unnamed = ::openat(folder.native_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (unnamed >= 0) return NewFile(std::move(folder), name, {}, FileHandle(unnamed, path));
  // Without O_TMPFILE in the kernel (EISDIR) or the file system.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    throw Failure(status, path, "cannot create: " + reasonFor(errno));
  }
  for (;;) {
    const std::string temporary = temporaryName();
    const StopSignalsHeld held;
    const int fd = ::openat(folder.native_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) throw Failure(status, path, "cannot create: " + reasonFor(errno));
    removeOnStop(folder.native_, temporary);
    return NewFile(std::move(folder), name, temporary, FileHandle(fd, path));
  }
}

bool NewFile::name(Status status) {
  const int result = temporary_.empty()
                         ? linkUnnamed(file_.native_, folder_.native_, name_.c_str())
                         : renameNoReplace(folder_.native_, temporary_.c_str(), folder_.native_, name_.c_str());
  const int error = errno;
  if (result == 0) {
    if (!temporary_.empty()) keepOnStop(folder_.native_, temporary_);
    pending_ = false;
    file_.close();
    return true;
  }
  drop();
  if (error == EEXIST) return false;
  throw Failure(status, path(), "cannot be given its name: " + reasonFor(error));
}

void NewFile::drop() noexcept {
  if (!pending_) return;
  pending_ = false;
  file_.close();
  if (temporary_.empty()) return;  // an unnamed file goes with its last descriptor
  ::unlinkat(folder_.native_, temporary_.c_str(), 0);
  keepOnStop(folder_.native_, temporary_);
}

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

void renameWithoutReplacing(const std::string& from, const std::string& to, Status status, const std::string& what) {
  if (renameNoReplace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()) == 0) return;
  if (errno == EEXIST) throw Failure(status, to, "exists already");
  throw Failure(status, to, what + ": " + reasonFor(errno));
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
