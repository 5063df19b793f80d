// Helpers for the repack tests: temporary folders, running programs with
// an argument vector, making images with real mastering tools and reading
// files back with readers we did not write.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace repack::test {

using Bytes = std::vector<std::uint8_t>;

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

struct RunOptions {
  std::vector<std::pair<std::string, std::string>> environment;  // added to ours
  std::uint64_t fileSizeLimit = 0;  // RLIMIT_FSIZE in bytes when not 0
  unsigned userId = 0;              // when not 0 (and we are root), run as this user
  std::string workingDirectory;     // when not empty
};

RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// A program left running while the test goes on, with its standard input
// open until finish() closes it.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const RunOptions& options = {});
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  // Reads its output until it prints this line; false when it ends first.
  bool waitForLine(const std::string& line);
  // Closes its standard input, reads the rest of its output and waits.
  RunResult finish();

 private:
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string out_;
  bool finished_ = false;
};
// Root may read and write any file; an ordinary user may not. Under root
// these options run the program as one, with the folder and the files
// opened up for reading.
RunOptions asOrdinaryUser(const std::string& folder, const std::vector<std::string>& files);
// A program run that way could not start (the build folder is closed to it).
bool couldNotStart(const RunOptions& options, const RunResult& result);
// Runs a program that must succeed; fails the test with its output if not.
std::string runOk(const std::vector<std::string>& argv);

// The tool under test, and its test-only twin that can be stopped after
// some bytes written (environment REPACK_TEST_STOP_AFTER or
// REPACK_TEST_FAIL_AFTER).
std::string tool();
std::string killableTool();

// strace's tracing and fault injection. One system call of a traced run:
// its name and the line strace wrote, file descriptors shown with their
// paths.
struct TracedCall {
  std::string name;
  std::string line;
};
bool straceWorks();
// The calls (a list for strace's trace=, as "fsync,unlink") of a run that
// must succeed, strace's log written to `log`.
std::vector<TracedCall> traced(const std::vector<std::string>& command, const std::string& calls, const std::string& log);
// Which call of its name (counted from 1, as strace's when= counts) is the
// `nth` of the calls `name` whose line holds `text`; 0 (and a test
// failure) when there is none.
int callNumber(const std::vector<TracedCall>& calls, const std::string& name, const std::string& text, int nth = 1);
// `command` under strace with these injections, each "CALL:WHAT:when=N"
// as strace's inject= takes them ("fsync:error=EIO:when=3").
std::vector<std::string> injected(const std::vector<std::string>& command, const std::vector<std::string>& injections);

// Lines of output, without their line feeds.
std::vector<std::string> lines(const std::string& out);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A btrfs or an XFS made with reflink on a loop device made for the test,
// mounted by the kernel: file systems whose files share blocks when asked.
class CloningDrive {
 public:
  enum class Kind { Btrfs, Xfs };
  // Why this kernel cannot have one (no loop devices), or empty.
  static std::string missingFromKernel();
  explicit CloningDrive(Kind kind);
  ~CloningDrive();
  CloningDrive(const CloningDrive&) = delete;
  CloningDrive& operator=(const CloningDrive&) = delete;
  const std::string& path() const { return mountPoint_; }
  std::string operator/(const std::string& name) const { return mountPoint_ + "/" + name; }

 private:
  TempDir dir_;
  std::string device_;
  std::string mountPoint_;
};

// An exFAT file system on a loop device made for the test, through
// exfat-fuse (FUSE, as NTFS-3G and sshfs): inode numbers there are handed
// out as files are looked up, and a remount hands them out afresh.
class ExfatDrive {
 public:
  // Why this kernel cannot have one (no FUSE, no loop devices), or empty.
  static std::string missingFromKernel();
  ExfatDrive();
  ~ExfatDrive();
  ExfatDrive(const ExfatDrive&) = delete;
  ExfatDrive& operator=(const ExfatDrive&) = delete;
  const std::string& path() const { return mountPoint_; }
  std::string operator/(const std::string& name) const { return mountPoint_ + "/" + name; }
  // Unmounts it and mounts it again, as unplugging the drive would.
  void remount();

 private:
  void mount();
  TempDir dir_;
  std::string device_;
  std::string mountPoint_;
};

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);
void writeFile(const std::string& path, const std::string& text);
bool exists(const std::string& path);
// Deterministic bytes that differ with the seed.
Bytes patternBytes(std::size_t size, unsigned seed);

// File contents under a tree: relative path -> bytes.
using TreeFiles = std::vector<std::pair<std::string, Bytes>>;
void makeTree(const std::string& root, const TreeFiles& files);

// Images from a folder: genisoimage with these options, or xorriso with
// these commands after -outdev IMAGE.
void genisoimage(const std::string& image, const std::string& tree, const std::vector<std::string>& options);
void xorrisoImage(const std::string& image, const std::string& tree, const std::vector<std::string>& commands);

// A cue sheet's time of `frames` sectors: mm:ss:ff at 75 frames a second.
std::string cueTime(std::uint64_t frames);
// Track number -> its LSN, from cd-info's track list of the cue sheet.
std::map<int, std::uint64_t> cdInfoTracks(const std::string& cue);

// One file read back by an outside reader; "path" in the reader's own form.
Bytes isoinfoExtract(const std::string& image, const std::string& path, const std::string& treeOption);
Bytes xorrisoExtract(const std::string& image, const std::string& path);
Bytes isoReadExtract(const std::string& image, const std::string& path);

// Runs a Python script with Debian's pycdlib imported (as `pycdlib`, with
// `io` and `sys`), `args` as sys.argv[1:]; fails the test with the
// script's error if it fails. Returns what it printed.
std::string pycdlib(const std::string& script, const std::vector<std::string>& args);
// One file read back by pycdlib's strict reader: `kind` is "iso_path",
// "rr_path", "joliet_path" or "udf_path".
Bytes pycdlibExtract(const std::string& image, const std::string& kind, const std::string& path);

// The sector where isoinfo -l -R says the file's data starts.
std::uint32_t lbaOf(const std::string& image, const std::string& name);
// Every file of a folder that xorriso extracts from the image, and equal
// to `expected` (the tree as it should read).
void expectTreeReads(const std::string& image, const TreeFiles& expected);

// Byte ranges [first, end) where two buffers differ (and where one is longer).
std::vector<std::pair<std::uint64_t, std::uint64_t>> differences(const Bytes& a, const Bytes& b);

// Both-endian 32-bit form (ECMA-119 7.3.3), to find size fields in images.
Bytes both32(std::uint32_t value);
// Byte positions of every occurrence of `needle`.
std::vector<std::uint64_t> findAll(const Bytes& haystack, const Bytes& needle);
std::vector<std::uint64_t> findAll(const Bytes& haystack, const std::string& needle);

}  // namespace repack::test
