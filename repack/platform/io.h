// The tool's file layer: the one place that calls the system, and the one
// place every write to an image or a journal goes through. Failures are
// reported as Failure with the file's name and the system's reason.
// io_posix.cpp and io_win32.cpp each carry out the calls for one system;
// io.cpp holds what both share.
#pragma once

#include <fcntl.h>  // O_RDONLY and the other flags openFile takes, on both systems

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/status.h"

#ifdef _WIN32
// Flags of open(2) that the Windows C runtime does not define; openFile
// carries them out with CreateFileW's own means.
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0x01000000
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0x02000000
#endif
#endif

namespace repack {

// The system's text for a C library error number, lowercase as messages are.
std::string reasonFor(int error);

// Whether openFile failed because the system refused the access (a
// read-only file or file system, no permission), not for another fault.
bool openRefused(const Failure& failure);

// Which file this is on this machine, whatever name it was opened by:
// device and inode on POSIX, volume serial number and file index on Windows.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// What the tool needs to know of an open file.
struct FileInfo {
  bool regular = false;  // a plain file, not a folder, device or pipe
  std::uint64_t size = 0;
  FileIdentity identity;
  std::uint64_t names = 1;  // hard links: names in folders that lead to it
  // Time of last modification in nanoseconds since 1970 (UTC), as finely
  // as the file system keeps it.
  std::int64_t modified = 0;
};

// An open file, closed on destruction.
class FileHandle {
 public:
#ifdef _WIN32
  using Native = void*;  // a HANDLE
  static constexpr Native kClosed = nullptr;
#else
  using Native = int;  // a file descriptor
  static constexpr Native kClosed = -1;
#endif

  FileHandle() = default;
  FileHandle(Native native, std::string path) : native_(native), path_(std::move(path)) {}
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  const std::string& path() const { return path_; }

  // Throws Failure(status, path, reason).
  FileInfo statInfo(Status status) const;
  std::uint64_t length() const;
  // Reads exactly `length` bytes at `offset`; false when the file ends
  // first. A system error throws Failure(status, path, reason).
  bool readAt(std::uint64_t offset, std::uint8_t* out, std::size_t length,
              Status status = Status::Damaged) const;
  // Each throws Failure(status, path, reason) on a system error.
  void writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t length, Status status);
  void resize(std::uint64_t length, Status status);
  void sync(Status status);
  // Starts writing `length` bytes from `offset` to disk without waiting,
  // so that the disc works while the next chunk is made and the sync at
  // the end has little left to wait for. Only a hint: sync() still decides.
  void startFlush(std::uint64_t offset, std::uint64_t length);
  // Starts reading `length` bytes from `offset` into the system's cache
  // without waiting, so that the disc reads ahead of a long pass that
  // computes as it reads. Only a hint.
  void prefetch(std::uint64_t offset, std::uint64_t length) const;
  // Takes the lock that only one repack command on a file holds at a time,
  // kept until the handle is closed; false when another process holds it.
  bool tryLock();
  // Whether its file system keeps its inode number (on Windows its file
  // index) for as long as it lives, across mounts too. FUSE (exFAT,
  // NTFS-3G, sshfs), network shares (NFS, SMB) and FAT and exFAT hand
  // theirs out afresh, as files are looked up or moved about.
  bool identityLasts() const;
  // The block size in which this file's file system shares blocks between
  // files (btrfs, XFS with reflink; ReFS on Windows), 0 where it does not.
  // Only a hint: cloneInto() may still refuse.
  std::uint32_t cloneBlockSize() const;
  // Makes the `length` bytes of this file at `offset` the bytes of `target`
  // at `at` by sharing this file's blocks instead of copying them: a later
  // write to either file gives it blocks of its own. `offset` and `at` lie
  // on multiples of cloneBlockSize(), and so does `length` unless the range
  // ends at this file's end. False where the system refuses (no cloning
  // file system, another file system, an old kernel), leaving `target` as
  // it was for a copy to take its place; a failure of the disc throws
  // Failure(status, target's path, reason).
  bool cloneInto(FileHandle& target, std::uint64_t offset, std::uint64_t length, std::uint64_t at, Status status) const;
  // Bytes free for this file to grow into on its file system, when the
  // system says.
  std::optional<std::uint64_t> freeSpace() const;
  // Sets the time of last modification, in seconds since 1970 (UTC), where
  // the file system allows; false where it does not.
  bool setModifiedTime(std::int64_t seconds);
  // Gives this file the permissions of `other`, and its owner and group
  // where the caller may set them (on Windows a file keeps those its
  // folder gives). Throws Failure(status, path, reason).
  void takeAccessOf(const FileHandle& other, Status status);

 private:
  friend class Folder;   // makes entries relative to its own handle
  friend class NewFile;  // names itself relative to its folder's handle
  // One system read or write at `offset`: how many bytes it moved, 0 for a
  // read at the end of the file. Throws Failure(status, path, reason).
  std::size_t readSome(std::uint64_t offset, std::uint8_t* out, std::size_t length, Status status) const;
  std::size_t writeSome(std::uint64_t offset, const std::uint8_t* data, std::size_t length, Status status);
  void close() noexcept;

  Native native_ = kClosed;
  std::string path_;
};

// `name` inside `folder`, joined by this system's separator.
std::string pathInFolder(const std::string& folder, const std::string& name);

// A new regular file that takes its name only once it is whole, so that
// nobody takes a part of it for the file. It is written without a name
// (O_TMPFILE on Linux) or, where the file system cannot do that, under a
// temporary name in the same folder that SIGINT, SIGTERM and SIGHUP (on
// Windows the console's events) remove before the program ends as they
// ask; a request the program notes itself (InterruptNoting) is left to it.
// Dropped before it is named, it leaves nothing.
class NewFile {
 public:
  // What the name of a temporary holds, so that it is known for the tool's.
  static constexpr char kTemporaryMark[] = ".repack-part-";
  // `path` in its folder (links on the way to that are followed, as the
  // user named them); Failure(status, path, "exists already") when
  // anything stands at its name, a link included.
  static NewFile create(const std::string& path, Status status);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  FileHandle& file() { return file_; }
  const std::string& path() const { return file_.path(); }
  // Gives the file its name, never over anything that has come to stand
  // there meanwhile: then it is dropped and this is false. Throws
  // Failure(status, path, reason), the file dropped too.
  bool name(Status status);

 private:
  friend class Folder;
  // `name` in `folder`, to be known by `path`; nothing when the name is taken.
  static std::optional<NewFile> makeIn(FileHandle folder, const std::string& name, const std::string& path,
                                       Status status);
  // A name for a temporary that nobody else would pick: kTemporaryMark and
  // a random number.
  static std::string temporaryName();
  NewFile(FileHandle folder, std::string name, std::string temporary, FileHandle file);
  void drop() noexcept;

  FileHandle folder_;      // where it is to be named
  std::string name_;       // its name there
  std::string temporary_;  // its temporary name there, or empty while it has none
  FileHandle file_;        // named by the path it will have
  bool pending_ = true;    // neither named nor dropped yet
};

// A folder that entries are made in by name. Nothing is ever made through a
// symbolic link, and nothing that stands there already is opened. It is
// held by a handle of its own from the start, so that a folder renamed or
// swapped for a link meanwhile does not send what is made elsewhere.
class Folder {
 public:
  // Makes `path` when it is missing; else it must be an empty folder. A
  // symbolic link there is refused, even one that leads to a folder.
  static Folder openEmpty(const std::string& path, Status status);

  const std::string& path() const { return handle_.path(); }
  // A new folder `name` inside this one; nothing when the name is taken.
  std::optional<Folder> makeFolder(const std::string& name, Status status) const;
  // A new regular file `name`, open for writing, that takes the name once
  // it is whole; nothing when the name is taken.
  std::optional<NewFile> makeFile(const std::string& name, Status status) const;
  bool setModifiedTime(std::int64_t seconds) { return handle_.setModifiedTime(seconds); }

 private:
  explicit Folder(FileHandle handle) : handle_(std::move(handle)) {}
  std::string pathOf(const std::string& name) const { return pathInFolder(path(), name); }
  FileHandle handle_;
};

// One entry of a host folder, as it stands there: a link is not followed.
struct FolderEntry {
  enum class Kind { File, Folder, Link, Other };
  std::string name;
  Kind kind = Kind::Other;
};
// The entries of a folder but "." and "..", sorted by name; throws
// Failure(status, path, reason).
std::vector<FolderEntry> listFolder(const std::string& path, Status status);

// Why this system cannot take `name` as a file or folder name as it is
// (beyond '/', NUL, "." and "..", which no system takes), or nothing.
std::optional<std::string> nameRefusedByHost(const std::string& name);

// Whether standard error goes to a terminal, where a progress line can be
// redrawn in place.
bool standardErrorIsTerminal();

// Opens with open(2) flags; throws Failure(status, path, reason).
FileHandle openFile(const std::string& path, int flags, Status status, int mode = 0666);
// Opens a host file to read a put's new bytes from: without blocking (a
// FIFO with no writer would wait forever) and only when it is a regular
// file that ends where its size says. Throws Failure(HostFile).
FileHandle openHostFile(const std::string& path);
FileIdentity identityOf(const FileHandle& file);
// Makes a rename or a removal in the file's folder durable.
void syncFolderOf(const std::string& path, Status status);
bool fileExists(const std::string& path);
// Renames `from` to `to`, replacing any file there, in one step; throws
// Failure(status, to, what + ": " + reason).
void replaceFile(const std::string& from, const std::string& to, Status status, const std::string& what);
// Renames `from` to `to` in one step, never over anything standing at
// `to`: then it throws Failure(status, to, "exists already"); any other
// reason throws Failure(status, to, what + ": " + reason).
void renameWithoutReplacing(const std::string& from, const std::string& to, Status status, const std::string& what);
// Throws Failure(status, path, what + ": " + reason).
void removeFile(const std::string& path, Status status, const std::string& what);
// Removes a file if it is there, as a clean-up that reports nothing.
void discardFile(const std::string& path) noexcept;
// The last name of a path: what follows its last separator.
std::string fileNameOf(const std::string& path);
// The path of the file itself, every symbolic link on the way resolved;
// the path as it is when the system cannot say.
std::string realPathOf(const std::string& path);

// The program's arguments after its name, in UTF-8: argv itself on POSIX;
// on Windows the UTF-16 command line, as argv there is in the ANSI code page.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// While it lives, the UTF-8 the program prints on std::cout and std::cerr
// reaches a Windows console as the letters it stands for, and goes to a
// pipe or a file as UTF-8 with line feeds as they are, as on POSIX, where
// it does nothing.
class Utf8Console {
 public:
  Utf8Console();
  ~Utf8Console();
  Utf8Console(const Utf8Console&) = delete;
  Utf8Console& operator=(const Utf8Console&) = delete;

 private:
  struct Streams;  // the streams it passes to a console, put back at the end
  std::unique_ptr<Streams> streams_;
};

}  // namespace repack
