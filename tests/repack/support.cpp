#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace repack::test {

namespace {

// In the child: the limits asked for, then the program.
[[noreturn]] void execChild(const std::vector<std::string>& argv, const RunOptions& options, int outFd, int errFd,
                            int inFd = -1) {
  ::dup2(outFd, STDOUT_FILENO);
  ::dup2(errFd, STDERR_FILENO);
  if (inFd >= 0) ::dup2(inFd, STDIN_FILENO);
  // Only as the standard streams: a daemon the program leaves (a FUSE
  // file system's) would keep a copy open, and the output would never end.
  for (int fd : {outFd, errFd, inFd}) {
    if (fd > STDERR_FILENO) ::close(fd);
  }
  if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) ::_exit(126);
  for (const auto& [name, value] : options.environment) ::setenv(name.c_str(), value.c_str(), 1);
  if (options.fileSizeLimit != 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // so that a write past the limit fails with EFBIG instead
    const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.userId != 0 && (::setgid(options.userId) != 0 || ::setuid(options.userId) != 0)) ::_exit(126);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

std::string readAll(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) != 0;) text.append(buffer, got);
  return text;
}

// A script's lines indented one step, to sit inside a block.
std::string indented(const std::string& script) {
  std::string out;
  std::istringstream in(script);
  for (std::string line; std::getline(in, line);) out += "    " + line + "\n";
  return out;
}

// Appends what one read gives to `out`; false at the end of the output.
bool readSomeOutput(int fd, std::string& out) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
}

int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  // Standard error goes to a file, read once the program has ended, so that
  // neither stream can fill up while the other is read.
  std::FILE* errFile = std::tmpfile();
  if (!errFile) throw std::runtime_error("tmpfile failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(pipeFds[0]);
    execChild(argv, options, pipeFds[1], ::fileno(errFile));
  }
  ::close(pipeFds[1]);
  RunResult result;
  while (readSomeOutput(pipeFds[0], result.out)) {
  }
  ::close(pipeFds[0]);
  result.status = waitForExit(pid);
  result.err = readAll(errFile);
  std::fclose(errFile);
  return result;
}

Background::Background(const std::vector<std::string>& argv, const RunOptions& options) {
  int outFds[2];
  int inFds[2];
  // Close-on-exec, so that a program started later holds no end of them:
  // this one sees its input end only when finish() closes it.
  if (::pipe2(outFds, O_CLOEXEC) != 0 || ::pipe2(inFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(outFds[0]);
    ::close(inFds[1]);
    const int devNull = ::open("/dev/null", O_WRONLY);
    execChild(argv, options, outFds[1], devNull, inFds[0]);
  }
  ::close(outFds[1]);
  ::close(inFds[0]);
  output_ = outFds[0];
  input_ = inFds[1];
}

Background::~Background() {
  if (!finished_) finish();
}

bool Background::waitForLine(const std::string& line) {
  for (;;) {
    for (const std::string& printed : lines(out_)) {
      if (printed == line) return true;
    }
    if (!readSomeOutput(output_, out_)) return false;
  }
}

RunResult Background::finish() {
  finished_ = true;
  ::close(input_);
  while (readSomeOutput(output_, out_)) {
  }
  ::close(output_);
  return RunResult{waitForExit(pid_), out_, {}};
}

RunOptions asOrdinaryUser(const std::string& folder, const std::vector<std::string>& files) {
  RunOptions options;
  if (::geteuid() != 0) return options;
  options.userId = 65534;
  fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  for (const std::string& file : files) fs::permissions(file, fs::perms::others_read, fs::perm_options::add);
  return options;
}

bool couldNotStart(const RunOptions& options, const RunResult& result) {
  return options.userId != 0 && (result.status == 126 || result.status == 127);
}

std::string runOk(const std::vector<std::string>& argv) {
  const RunResult result = run(argv);
  std::string command;
  for (const std::string& arg : argv) command += arg + " ";
  EXPECT_EQ(result.status, 0) << command << "\n" << result.out;
  return result.out;
}

std::string tool() { return REPACK_TOOL; }
std::string killableTool() { return REPACK_KILLABLE_TOOL; }

bool straceWorks() { return run({"strace", "-qq", "-o", "/dev/null", "true"}).status == 0; }

std::vector<TracedCall> traced(const std::vector<std::string>& command, const std::string& calls, const std::string& log) {
  std::vector<std::string> argv{"strace", "-qq", "-y", "-e", "trace=" + calls, "-o", log};
  argv.insert(argv.end(), command.begin(), command.end());
  const RunResult result = run(argv);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  std::vector<TracedCall> found;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto open = line.find('(');
    if (open != std::string::npos) found.push_back({line.substr(0, open), line});
  }
  return found;
}

int callNumber(const std::vector<TracedCall>& calls, const std::string& name, const std::string& text, int nth) {
  int number = 0;
  for (const TracedCall& call : calls) {
    if (call.name != name) continue;
    ++number;
    if (call.line.find(text) != std::string::npos && --nth == 0) return number;
  }
  ADD_FAILURE() << "no call " << name << " with " << text;
  return 0;
}

std::vector<std::string> injected(const std::vector<std::string>& command, const std::vector<std::string>& injections) {
  // A call is injected into only when traced, and a later trace= replaces
  // an earlier one: one list of them all.
  std::string calls;
  for (const std::string& injection : injections) calls += (calls.empty() ? "" : ",") + injection.substr(0, injection.find(':'));
  std::vector<std::string> argv{"strace", "-qq", "-o", "/dev/null", "-e", "trace=" + calls};
  for (const std::string& injection : injections) argv.insert(argv.end(), {"-e", "inject=" + injection});
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

std::vector<std::string> lines(const std::string& out) {
  std::vector<std::string> result;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "repack-test.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string ExfatDrive::missingFromKernel() {
  std::ifstream known("/proc/filesystems");
  const std::string systems{std::istreambuf_iterator<char>(known), std::istreambuf_iterator<char>()};
  if (systems.find("\tfuseblk\n") == std::string::npos || !fs::exists("/dev/fuse")) return "the kernel has no FUSE";
  if (!fs::exists("/dev/loop-control")) return "the kernel has no loop devices";
  return {};
}

ExfatDrive::ExfatDrive() : mountPoint_(dir_ / "drive") {
  const std::string image = dir_ / "drive.img";
  writeFile(image, Bytes{});
  fs::resize_file(image, 64 << 20);
  runOk({"mkfs.exfat", image});
  const std::vector<std::string> attached = lines(runOk({"losetup", "--find", "--show", image}));
  if (attached.empty()) throw std::runtime_error("losetup gave no loop device");
  device_ = attached.front();
  fs::create_directory(mountPoint_);
  mount();
}

ExfatDrive::~ExfatDrive() {
  run({"umount", mountPoint_});
  run({"losetup", "--detach", device_});
}

// The FUSE daemon stays, and must hold no end of our pipes; that of the
// last mount may hold the device for a moment after the unmount returns.
void ExfatDrive::mount() {
  const std::string said = dir_ / "mount.log";
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (run({"sh", "-c", "exec mount.exfat-fuse \"$0\" \"$1\" </dev/null >\"$2\" 2>&1", device_, mountPoint_, said}).status == 0) {
      return;
    }
    ::usleep(100'000);
  }
  const Bytes log = readFile(said);
  FAIL() << "mount.exfat-fuse " << device_ << ": " << std::string(log.begin(), log.end());
}

void ExfatDrive::remount() {
  runOk({"umount", mountPoint_});
  mount();
}

std::string CloningDrive::missingFromKernel() {
  if (!fs::exists("/dev/loop-control")) return "the kernel has no loop devices";
  return {};
}

CloningDrive::CloningDrive(Kind kind) : mountPoint_(dir_ / "drive") {
  const std::string image = dir_ / "drive.img";
  writeFile(image, Bytes{});
  fs::resize_file(image, 320 << 20);  // XFS's least
  if (kind == Kind::Btrfs) {
    runOk({"mkfs.btrfs", "-q", image});
  } else {
    runOk({"mkfs.xfs", "-q", "-m", "reflink=1", image});
  }
  const std::vector<std::string> attached = lines(runOk({"losetup", "--find", "--show", image}));
  if (attached.empty()) throw std::runtime_error("losetup gave no loop device");
  device_ = attached.front();
  fs::create_directory(mountPoint_);
  runOk({"mount", device_, mountPoint_});
}

CloningDrive::~CloningDrive() {
  run({"umount", mountPoint_});
  run({"losetup", "--detach", device_});
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeFile(const std::string& path, const std::string& text) { writeFile(path, Bytes(text.begin(), text.end())); }

bool exists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

Bytes patternBytes(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

void makeTree(const std::string& root, const TreeFiles& files) {
  fs::create_directories(root);
  for (const auto& [name, bytes] : files) writeFile(root + "/" + name, bytes);
}

void genisoimage(const std::string& image, const std::string& tree, const std::vector<std::string>& options) {
  std::vector<std::string> argv{"genisoimage", "-quiet"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-o", image, tree});
  runOk(argv);
}

void xorrisoImage(const std::string& image, const std::string& tree, const std::vector<std::string>& commands) {
  std::vector<std::string> argv{"xorriso", "-report_about", "FAILURE", "-outdev", image};
  argv.insert(argv.end(), commands.begin(), commands.end());
  argv.insert(argv.end(), {"-map", tree, "/"});
  runOk(argv);
}

std::string cueTime(std::uint64_t frames) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(frames / 75 / 60),
                static_cast<unsigned>(frames / 75 % 60), static_cast<unsigned>(frames % 75));
  return text;
}

std::map<int, std::uint64_t> cdInfoTracks(const std::string& cue) {
  std::map<int, std::uint64_t> tracks;
  for (const std::string& line : lines(runOk({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", cue}))) {
    unsigned number = 0, minute = 0, second = 0, frame = 0;
    unsigned long long lsn = 0;
    if (std::sscanf(line.c_str(), " %u: %u:%u:%u %llu", &number, &minute, &second, &frame, &lsn) == 5 && number < 100) {
      tracks[static_cast<int>(number)] = lsn;
    }
  }
  return tracks;
}

Bytes isoinfoExtract(const std::string& image, const std::string& path, const std::string& treeOption) {
  std::vector<std::string> argv{"isoinfo", "-i", image, "-x", path};
  if (!treeOption.empty()) argv.insert(argv.begin() + 1, treeOption);
  const RunResult result = run(argv);
  EXPECT_EQ(result.status, 0) << "isoinfo -x " << path;
  return Bytes(result.out.begin(), result.out.end());
}

Bytes xorrisoExtract(const std::string& image, const std::string& path) {
  TempDir out;
  const std::string target = out / "extracted";
  runOk({"xorriso", "-report_about", "FAILURE", "-osirrox", "on", "-indev", image, "-extract", path, target});
  return readFile(target);
}

Bytes isoReadExtract(const std::string& image, const std::string& path) {
  TempDir out;
  const std::string target = out / "extracted";
  runOk({"iso-read", "-i", image, "-e", path, "-o", target});
  return readFile(target);
}

std::string pycdlib(const std::string& script, const std::vector<std::string>& args) {
  // Its errors go to standard output, which the test shows; standard error is dropped.
  const std::string wrapped = "import io, sys, pycdlib\ntry:\n" + indented(script) +
                              "except Exception as e:\n    print('pycdlib:', type(e).__name__, e)\n    sys.exit(1)\n";
  std::vector<std::string> argv{"/usr/bin/python3", "-c", wrapped};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult result = run(argv);
  EXPECT_EQ(result.status, 0) << result.out;
  return result.out;
}

Bytes pycdlibExtract(const std::string& image, const std::string& kind, const std::string& path) {
  const std::string out = pycdlib(
      "iso = pycdlib.PyCdlib()\n"
      "iso.open(sys.argv[1])\n"
      "data = io.BytesIO()\n"
      "iso.get_file_from_iso_fp(data, **{sys.argv[2]: sys.argv[3]})\n"
      "sys.stdout.buffer.write(data.getvalue())\n",
      {image, kind, path});
  return Bytes(out.begin(), out.end());
}

std::uint32_t lbaOf(const std::string& image, const std::string& name) {
  // isoinfo -l lines end in "[ LBA flags]  NAME".
  for (const std::string& line : lines(runOk({"isoinfo", "-R", "-l", "-i", image}))) {
    const auto bracket = line.find('[');
    const auto close = line.find(']');
    if (bracket == std::string::npos || close == std::string::npos) continue;
    std::string listed = line.substr(close + 1);
    listed.erase(0, listed.find_first_not_of(' '));
    listed.erase(listed.find_last_not_of(' ') + 1);
    if (listed == name) return static_cast<std::uint32_t>(std::stoul(line.substr(bracket + 1)));
  }
  ADD_FAILURE() << "isoinfo does not list " << name << " in " << image;
  return 0;
}

void expectTreeReads(const std::string& image, const TreeFiles& expected) {
  TempDir out;
  const std::string root = out / "tree";
  runOk({"xorriso", "-report_about", "FAILURE", "-osirrox", "on", "-indev", image, "-extract", "/", root});
  for (const auto& [name, bytes] : expected) {
    EXPECT_TRUE(readFile(root + "/" + name) == bytes) << name << " does not read back as expected from " << image;
  }
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> differences(const Bytes& a, const Bytes& b) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] == b[i]) continue;
    if (!ranges.empty() && ranges.back().second == i) {
      ranges.back().second = i + 1;
    } else {
      ranges.emplace_back(i, i + 1);
    }
  }
  if (a.size() != b.size()) ranges.emplace_back(common, std::max(a.size(), b.size()));
  return ranges;
}

Bytes both32(std::uint32_t value) {
  Bytes out(8);
  for (int i = 0; i < 4; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    out[static_cast<std::size_t>(7 - i)] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return out;
}

std::vector<std::uint64_t> findAll(const Bytes& haystack, const Bytes& needle) {
  std::vector<std::uint64_t> found;
  if (needle.empty() || haystack.size() < needle.size()) return found;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (std::equal(needle.begin(), needle.end(), haystack.begin() + static_cast<std::ptrdiff_t>(i))) found.push_back(i);
  }
  return found;
}

std::vector<std::uint64_t> findAll(const Bytes& haystack, const std::string& needle) {
  return findAll(haystack, Bytes(needle.begin(), needle.end()));
}

}  // namespace repack::test
