// The file layer on Windows. Paths arrive in UTF-8 and reach the system as
// UTF-16 in the \\?\ form, so that no path is cut at 260 characters.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <limits>
#include <mutex>
#include <streambuf>

#include "base/text.h"
#include "platform/interrupt.h"
#include "platform/io.h"

namespace repack {

namespace {

std::wstring utf16For(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string utf8For(const wchar_t* wide, int size = -1) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, size, text.data(), length, nullptr, nullptr);
  if (size < 0) text.pop_back();  // the converted terminating zero
  return text;
}

bool startsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// The full path in the \\?\ form, which the system takes as it is: no
// length limit, no "." or ".." inside, backslashes only.
std::wstring systemPath(const std::string& path) {
  const std::wstring wide = utf16For(path);
  if (startsWith(wide, L"\\\\?\\")) return wide;
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;  // let the call that uses it say what is wrong
  std::wstring full(needed, L'\0');
  full.resize(::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr));
  if (startsWith(full, L"\\\\.\\")) return full;  // a device
  if (startsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The system's text for a Windows error code, lowercase and without the
// closing period, as messages are.
std::string windowsReason(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = length == 0 ? std::string() : utf8For(text, static_cast<int>(length));
  ::LocalFree(text);
  while (!reason.empty() && (reason.back() == '.' || std::isspace(static_cast<unsigned char>(reason.back())))) {
    reason.pop_back();
  }
  if (reason.empty()) return "system error " + std::to_string(error);
  reason[0] = lowerAscii(reason[0]);
  return reason;
}

std::string lastReason() { return windowsReason(::GetLastError()); }

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

// One call moves at most this much, as ReadFile and WriteFile count in DWORD.
constexpr std::size_t kMostPerCall = std::size_t{1} << 30;

DWORD creationFor(int flags) {
  if ((flags & O_CREAT) && (flags & O_EXCL)) return CREATE_NEW;
  if ((flags & O_CREAT) && (flags & O_TRUNC)) return CREATE_ALWAYS;
  if (flags & O_CREAT) return OPEN_ALWAYS;
  if (flags & O_TRUNC) return TRUNCATE_EXISTING;
  return OPEN_EXISTING;
}

DWORD accessFor(int flags) {
  switch (flags & O_ACCMODE) {
    case O_WRONLY: return GENERIC_WRITE;
    case O_RDWR: return GENERIC_READ | GENERIC_WRITE;
    default: return GENERIC_READ;
  }
}

// Readers let others read, write and remove the file, as the same command
// opens it again for writing. A writer lets others only read it, so that no
// other program changes the image while a put runs.
DWORD sharingFor(int flags) {
  if ((flags & O_ACCMODE) == O_RDONLY) return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  return FILE_SHARE_READ;
}

bool isLink(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::string::size_type lastSeparator(const std::string& path) { return path.find_last_of("/\\:"); }

// A virus scanner or a search indexer may hold a file open for a moment, and
// Windows refuses to remove or rename a file that is open. Such a call is
// tried again for up to two seconds before it counts as failed.
template <typename Call>
bool onceNotInUse(Call call) {
  for (int attempt = 1;; ++attempt) {
    if (call()) return true;
    const DWORD error = ::GetLastError();
    const bool inUse = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
    if (!inUse || attempt == 20) {
      ::SetLastError(error);
      return false;
    }
    ::Sleep(100);
  }
}

}  // namespace

namespace {

// FILETIME counts 100 ns steps from 1601.
constexpr std::int64_t kTicksPerSecond = 10000000, kSecondsFrom1601To1970 = 11644473600;

std::int64_t nanosecondsSince1970(const FILETIME& time) {
  const std::uint64_t ticks = std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
  return (static_cast<std::int64_t>(ticks) - kSecondsFrom1601To1970 * kTicksPerSecond) * 100;
}

}  // namespace

void FileHandle::close() noexcept {
  if (native_ != kClosed) ::CloseHandle(native_);
  native_ = kClosed;
}

FileInfo FileHandle::statInfo(Status status) const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(native_, &info)) throw Failure(status, path_, "cannot stat: " + lastReason());
  const bool regular = ::GetFileType(native_) == FILE_TYPE_DISK && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  return FileInfo{regular, std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow,
                  FileIdentity{info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow},
                  info.nNumberOfLinks, nanosecondsSince1970(info.ftLastWriteTime)};
}

std::size_t FileHandle::readSome(std::uint64_t offset, std::uint8_t* out, std::size_t length, Status status) const {
  OVERLAPPED position = at(offset);
  DWORD got = 0;
  if (!::ReadFile(native_, out, static_cast<DWORD>(std::min(length, kMostPerCall)), &got, &position)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    throw Failure(status, path_, "read failed: " + windowsReason(error));
  }
  return got;
}

std::size_t FileHandle::writeSome(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                                  Status status) {
  OVERLAPPED position = at(offset);
  DWORD put = 0;
  if (!::WriteFile(native_, data, static_cast<DWORD>(std::min(length, kMostPerCall)), &put, &position)) {
    throw Failure(status, path_, "write failed: " + lastReason());
  }
  return put;
}

void FileHandle::resize(std::uint64_t length, Status status) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFileInformationByHandle(native_, FileEndOfFileInfo, &end, sizeof end)) {
    throw Failure(status, path_, "cannot set length: " + lastReason());
  }
}

void FileHandle::sync(Status status) {
  if (!::FlushFileBuffers(native_)) throw Failure(status, path_, "cannot flush to disk: " + lastReason());
}

// Windows has no call that starts a flush without waiting for it.
void FileHandle::startFlush(std::uint64_t /*offset*/, std::uint64_t /*length*/) {}

void FileHandle::prefetch(std::uint64_t /*offset*/, std::uint64_t /*length*/) const {}

// Windows locks bar reads and writes of the bytes they cover, even through
// this process's other handles, so the lock covers one byte far past any
// image's end, which nobody reads or writes.
bool FileHandle::tryLock() {
  OVERLAPPED position = at(std::uint64_t{std::numeric_limits<std::int64_t>::max()} - 1);
  if (::LockFileEx(native_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &position)) return true;
  return ::GetLastError() != ERROR_LOCK_VIOLATION;
}

// NTFS and ReFS keep a file's index for its life; FAT's follows where its
// directory entry lies, and a share's is the server's to give. A file
// system that does not say is taken as keeping it, the strict way.
bool FileHandle::identityLasts() const {
  wchar_t system[MAX_PATH + 1] = {};
  if (!::GetVolumeInformationByHandleW(native_, nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH + 1)) {
    return true;
  }
  FILE_REMOTE_PROTOCOL_INFO remote{};
  if (::GetFileInformationByHandleEx(native_, FileRemoteProtocolInfo, &remote, sizeof remote)) return false;
  const std::wstring name = system;
  return name == L"NTFS" || name == L"ReFS";
}

namespace {

// Not in every SDK's headers: ReFS's block cloning (Windows Server 2016 on,
// Dev Drives).
constexpr DWORD kSupportsBlockRefcounting = 0x08000000;
constexpr DWORD kDuplicateExtentsToFile = 0x00098344;
struct DuplicateExtentsData {
  HANDLE file;
  LARGE_INTEGER sourceOffset;
  LARGE_INTEGER targetOffset;
  LARGE_INTEGER byteCount;
};

bool setEnd(HANDLE file, std::uint64_t length) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  return ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != 0;
}

}  // namespace

// Untried on ReFS itself; elsewhere the probe says no and the journal copies.
std::uint32_t FileHandle::cloneBlockSize() const {
  DWORD flags = 0;
  if (!::GetVolumeInformationByHandleW(native_, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
      !(flags & kSupportsBlockRefcounting)) {
    return 0;
  }
  std::wstring root(MAX_PATH + 1, L'\0');
  if (!::GetVolumePathNameW(systemPath(path_).c_str(), root.data(), MAX_PATH + 1)) return 0;
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (!::GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) return 0;
  return sectorsPerCluster * bytesPerSector;
}

bool FileHandle::cloneInto(FileHandle& target, std::uint64_t offset, std::uint64_t length, std::uint64_t at,
                           Status status) const {
  // ReFS wants whole clusters and the target long enough to hold them.
  const std::uint64_t cluster = cloneBlockSize();
  if (cluster == 0) return false;
  const std::uint64_t whole = (length + cluster - 1) / cluster * cluster;
  if (!setEnd(target.native_, at + whole)) throw Failure(status, target.path_, "cannot set the length: " + lastReason());
  DuplicateExtentsData data{native_, {}, {}, {}};
  data.sourceOffset.QuadPart = static_cast<LONGLONG>(offset);
  data.targetOffset.QuadPart = static_cast<LONGLONG>(at);
  data.byteCount.QuadPart = static_cast<LONGLONG>(whole);
  DWORD returned = 0;
  const bool cloned =
      ::DeviceIoControl(target.native_, kDuplicateExtentsToFile, &data, sizeof data, nullptr, 0, &returned, nullptr) != 0;
  if (!setEnd(target.native_, cloned ? at + length : at)) {
    throw Failure(status, target.path_, "cannot set the length: " + lastReason());
  }
  return cloned;
}

std::optional<std::uint64_t> FileHandle::freeSpace() const {
  std::wstring folder = systemPath(path_);
  folder.resize(folder.find_last_of(L'\\') + 1);
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

FileHandle openFile(const std::string& path, int flags, Status status, int /*mode*/) {
  const DWORD options = FILE_ATTRIBUTE_NORMAL | ((flags & O_NOFOLLOW) ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE file = ::CreateFileW(systemPath(path).c_str(), accessFor(flags), sharingFor(flags), nullptr,
                              creationFor(flags), options, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw Failure(status, path, "cannot open: " + lastReason());
  FileHandle handle(file, path);
  if ((flags & O_NOFOLLOW) && isLink(file)) throw Failure(status, path, "cannot open: it is a link");
  return handle;
}

bool FileHandle::setModifiedTime(std::int64_t seconds) {
  const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + kSecondsFrom1601To1970) * kTicksPerSecond;
  const FILETIME modified{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  return ::SetFileTime(native_, nullptr, nullptr, &modified) != 0;
}

void FileHandle::takeAccessOf(const FileHandle& /*other*/, Status /*status*/) {}

namespace {

// A folder's own handle, never through a link, that can set its times. It
// does not let others remove or rename the folder while it is open, so
// that the names made in it by path land in it.
HANDLE openFolderHandle(const std::string& path) {
  return ::CreateFileW(systemPath(path).c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool isFolder(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

FileHandle heldFolder(const std::string& path, Status status) {
  HANDLE folder = openFolderHandle(path);
  if (folder == INVALID_HANDLE_VALUE) throw Failure(status, path, "cannot open: " + lastReason());
  FileHandle handle(folder, path);
  if (isLink(folder)) throw Failure(status, path, "is a symbolic link, not a folder");
  if (!isFolder(folder)) throw Failure(status, path, "cannot open: not a folder");
  return handle;
}

}  // namespace

Folder Folder::openEmpty(const std::string& path, Status status) {
  const bool made = ::CreateDirectoryW(systemPath(path).c_str(), nullptr) != 0;
  if (!made && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    throw Failure(status, path, "cannot make the folder: " + lastReason());
  }
  FileHandle handle = heldFolder(path, status);
  if (!listFolder(path, status).empty()) throw Failure(status, path, "is not an empty folder");
  return Folder(std::move(handle));
}

std::optional<Folder> Folder::makeFolder(const std::string& name, Status status) const {
  if (!::CreateDirectoryW(systemPath(pathOf(name)).c_str(), nullptr)) {
    if (::GetLastError() == ERROR_ALREADY_EXISTS) return std::nullopt;
    throw Failure(status, pathOf(name), "cannot make the folder: " + lastReason());
  }
  return Folder(heldFolder(pathOf(name), status));
}

std::optional<NewFile> Folder::makeFile(const std::string& name, Status status) const {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle_.native_, ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    throw Failure(status, pathOf(name), "cannot create: " + lastReason());
  }
  return NewFile::makeIn(FileHandle(copy, path()), name, pathOf(name), status);
}

namespace {

// The temporaries of NewFiles being written, which the console's events
// remove before the program ends: the handler runs on a thread of its own
// while the program goes on.
class RemovedOnStop {
 public:
  static RemovedOnStop& instance() {
    static RemovedOnStop removed;
    return removed;
  }
  void add(const std::wstring& path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!installed_) installed_ = ::SetConsoleCtrlHandler(removeAll, TRUE) != 0;
    paths_.push_back(path);
  }
  void drop(const std::wstring& path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    paths_.erase(std::remove(paths_.begin(), paths_.end(), path), paths_.end());
  }

 private:
  // A put that notes the events itself ends its own way; else the event's
  // default handler, called next, ends the program.
  static BOOL WINAPI removeAll(DWORD /*event*/) {
    if (interruptsAreNoted()) return FALSE;
    RemovedOnStop& removed = instance();
    const std::lock_guard<std::mutex> lock(removed.mutex_);
    for (const std::wstring& path : removed.paths_) ::DeleteFileW(path.c_str());
    return FALSE;
  }

  std::mutex mutex_;
  std::vector<std::wstring> paths_;
  bool installed_ = false;
};

std::string folderPathOf(const std::string& path) {
  const auto separator = lastSeparator(path);
  if (separator == std::string::npos) return ".";
  return path.substr(0, path[separator] == ':' || separator == 0 ? separator + 1 : separator);
}

}  // namespace

NewFile NewFile::create(const std::string& path, Status status) {
  HANDLE folder = ::CreateFileW(systemPath(folderPathOf(path)).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr);
  if (folder == INVALID_HANDLE_VALUE) throw Failure(status, path, "cannot create: " + lastReason());
  std::optional<NewFile> made = makeIn(FileHandle(folder, folderPathOf(path)), fileNameOf(path), path, status);
  if (!made) throw Failure(status, path, "exists already");
  return std::move(*made);
}

// Windows has no file without a name: it is written under a temporary one
// that it shares for removal, so that the console's handler can remove it
// while it is open.
std::optional<NewFile> NewFile::makeIn(FileHandle folder, const std::string& name, const std::string& path,
                                       Status status) {
  if (fileExists(path)) return std::nullopt;
  for (;;) {
    const std::string temporary = temporaryName();
    const std::wstring wide = systemPath(pathInFolder(folder.path(), temporary));
    RemovedOnStop::instance().add(wide);
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return NewFile(std::move(folder), name, temporary, FileHandle(file, path));
    const DWORD error = ::GetLastError();
    RemovedOnStop::instance().drop(wide);
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      throw Failure(status, path, "cannot create: " + windowsReason(error));
    }
  }
}

bool NewFile::name(Status status) {
  file_.close();  // Windows renames no file that is open
  const std::wstring temporary = systemPath(pathInFolder(folder_.path(), temporary_));
  const std::wstring target = systemPath(pathInFolder(folder_.path(), name_));
  if (onceNotInUse([&] { return ::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH); })) {
    RemovedOnStop::instance().drop(temporary);
    pending_ = false;
    return true;
  }
  const DWORD error = ::GetLastError();
  drop();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
  throw Failure(status, path(), "cannot be given its name: " + windowsReason(error));
}

void NewFile::drop() noexcept {
  if (!pending_) return;
  pending_ = false;
  file_.close();
  const std::wstring temporary = systemPath(pathInFolder(folder_.path(), temporary_));
  ::DeleteFileW(temporary.c_str());
  RemovedOnStop::instance().drop(temporary);
}

std::vector<FolderEntry> listFolder(const std::string& path, Status status) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((systemPath(path) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) throw Failure(status, path, "cannot read the folder: " + lastReason());
  std::vector<FolderEntry> entries;
  do {
    const std::string name = utf8For(found.cFileName);
    if (name == "." || name == "..") continue;
    FolderEntry::Kind kind = FolderEntry::Kind::File;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) kind = FolderEntry::Kind::Link;
    else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) kind = FolderEntry::Kind::Folder;
    entries.push_back({name, kind});
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

std::optional<std::string> nameRefusedByHost(const std::string& name) {
  // ':' would reach a stream of another file; the others Windows refuses.
  for (unsigned char c : name) {
    if (c < 0x20 || std::string("<>:\"|?*").find(static_cast<char>(c)) != std::string::npos) {
      return std::string("its name holds a character Windows does not take in names");
    }
  }
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) return std::string("its name ends in a '.' or a space, which Windows drops");
  std::string stem = name.substr(0, name.find('.'));
  std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const bool numbered = stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
                        stem[3] >= '1' && stem[3] <= '9';
  if (numbered || stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") {
    return "its name " + stem + " is a device on Windows";
  }
  return std::nullopt;
}

bool standardErrorIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

// MOVEFILE_WRITE_THROUGH makes a rename durable before it returns, and a
// folder cannot be flushed on its own.
void syncFolderOf(const std::string& /*path*/, Status /*status*/) {}

bool fileExists(const std::string& path) {
  return ::GetFileAttributesW(systemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}


void replaceFile(const std::string& from, const std::string& to, Status status, const std::string& what) {
  const std::wstring source = systemPath(from);
  const std::wstring target = systemPath(to);
  if (!onceNotInUse([&] {
        return ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
      })) {
    throw Failure(status, to, what + ": " + lastReason());
  }
}

void renameWithoutReplacing(const std::string& from, const std::string& to, Status status, const std::string& what) {
  const std::wstring source = systemPath(from);
  const std::wstring target = systemPath(to);
  if (!onceNotInUse([&] { return ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH); })) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) throw Failure(status, to, "exists already");
    throw Failure(status, to, what + ": " + lastReason());
  }
}

void removeFile(const std::string& path, Status status, const std::string& what) {
  const std::wstring target = systemPath(path);
  if (!onceNotInUse([&] { return ::DeleteFileW(target.c_str()); })) {
    throw Failure(status, path, what + ": " + lastReason());
  }
}

void discardFile(const std::string& path) noexcept { ::DeleteFileW(systemPath(path).c_str()); }

std::string pathInFolder(const std::string& folder, const std::string& name) {
  const bool ends = !folder.empty() && (folder.back() == '\\' || folder.back() == '/' || folder.back() == ':');
  return ends ? folder + name : folder + "\\" + name;
}

std::string fileNameOf(const std::string& path) {
  const auto separator = lastSeparator(path);
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string realPathOf(const std::string& path) {
  HANDLE file = ::CreateFileW(systemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return path;
  std::wstring final(MAX_PATH, L'\0');
  DWORD length = ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
  if (length >= final.size()) {
    final.resize(length);
    length = ::GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
  }
  ::CloseHandle(file);
  if (length == 0 || length >= final.size()) return path;
  final.resize(length);
  if (startsWith(final, L"\\\\?\\UNC\\")) final = L"\\\\" + final.substr(8);
  else if (startsWith(final, L"\\\\?\\")) final = final.substr(4);
  return utf8For(final.c_str(), static_cast<int>(final.size()));
}

std::vector<std::string> utf8Arguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; wide && i < count; ++i) arguments.push_back(utf8For(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

namespace {

// Hands what a stream prints to a console as UTF-16 through WriteConsoleW,
// a line or a flush at a time, as a console's code page shows a letter of
// several bytes that reaches it in two writes as two broken ones.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_ += traits_type::to_char_type(c);
    if (c == '\n') sync();
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<std::size_t>(count));
    if (pending_.find('\n') != std::string::npos) sync();
    return count;
  }
  int sync() override {
    const std::wstring wide = utf16For(pending_);
    pending_.clear();
    DWORD written = 0;
    if (wide.empty()) return 0;
    return ::WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) ? 0 : -1;
  }

 private:
  HANDLE console_;
  std::string pending_;
};

// While it lives, `stream` writes through a ConsoleBuffer when its handle
// is a console, and is left alone when it is a pipe or a file.
class ConsoleStream {
 public:
  ConsoleStream(std::ostream& stream, DWORD which) : stream_(stream) {
    HANDLE handle = ::GetStdHandle(which);
    DWORD mode = 0;
    if (!::GetConsoleMode(handle, &mode)) return;
    buffer_ = std::make_unique<ConsoleBuffer>(handle);
    previous_ = stream.rdbuf(buffer_.get());
  }
  ~ConsoleStream() {
    if (!buffer_) return;
    stream_.flush();
    stream_.rdbuf(previous_);
  }
  ConsoleStream(const ConsoleStream&) = delete;
  ConsoleStream& operator=(const ConsoleStream&) = delete;

 private:
  std::ostream& stream_;
  std::unique_ptr<ConsoleBuffer> buffer_;
  std::streambuf* previous_ = nullptr;
};

}  // namespace

struct Utf8Console::Streams {
  ConsoleStream out{std::cout, STD_OUTPUT_HANDLE};
  ConsoleStream err{std::cerr, STD_ERROR_HANDLE};
};

Utf8Console::Utf8Console() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  streams_ = std::make_unique<Streams>();
}

Utf8Console::~Utf8Console() = default;

}  // namespace repack
