#include "crash_states.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "disc_fixtures.h"
#include "sector/cdsector.h"

namespace repack::test {

namespace fs = std::filesystem;

FolderFiles filesIn(const std::string& folder) {
  FolderFiles files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = readFile(entry.path().string());
  }
  return files;
}

void restoreFolder(const std::string& folder, const FolderFiles& files) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && files.count(entry.path().filename().string()) == 0) fs::remove(entry.path());
  }
  for (const auto& [name, bytes] : files) {
    const std::string path = folder + "/" + name;
    if (!exists(path) || readFile(path) != bytes) writeFile(path, bytes);
  }
}

std::string StopPoint::name() const {
  std::string text = injection;
  for (const auto& [key, value] : environment) text += (text.empty() ? "" : " ") + key + "=" + value;
  return text;
}

namespace {

std::vector<std::string> withTool(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

std::uint64_t countedWrites(const std::vector<std::string>& arguments) {
  RunOptions counting;
  counting.environment = {{"REPACK_TEST_COUNT_WRITES", "1"}};
  const RunResult counted = run(withTool(killableTool(), arguments), counting);
  for (const std::string& line : lines(counted.err)) {
    if (line.rfind("writes ", 0) == 0) return std::stoull(line.substr(7));
  }
  ADD_FAILURE() << "no count of writes: " << counted.err;
  return 0;
}

// The calls a stop can fall on besides writes: those that change the
// folder or a file's length, and the flushes.
constexpr const char* kCalls = "ftruncate,rename,renameat,renameat2,unlink,unlinkat,openat,fsync,pwrite64";

bool changesFiles(const TracedCall& call) {
  if (call.name == "openat") return call.line.find("O_CREAT") != std::string::npos;
  return call.name != "fsync" && call.name != "pwrite64";
}

}  // namespace

std::vector<StopPoint> stopPoints(const CrashScenario& scenario, const std::vector<std::string>& arguments, bool faults,
                                  std::uint64_t byteStep) {
  const FolderFiles before = filesIn(scenario.folder);
  const std::uint64_t writes = countedWrites(arguments);
  restoreFolder(scenario.folder, before);
  std::vector<TracedCall> calls;
  {
    std::vector<std::string> argv{"strace", "-qq", "-y", "-e", std::string("trace=") + kCalls, "-o",
                                  scenario.folder + "/../trace.log"};
    const std::vector<std::string> command = withTool(tool(), arguments);
    argv.insert(argv.end(), command.begin(), command.end());
    run(argv);
    std::FILE* log = std::fopen((scenario.folder + "/../trace.log").c_str(), "r");
    char line[4096];
    while (log && std::fgets(line, sizeof line, log)) {
      const std::string text = line;
      const auto open = text.find('(');
      if (open != std::string::npos) calls.push_back({text.substr(0, open), text});
    }
    if (log) std::fclose(log);
  }
  restoreFolder(scenario.folder, before);
  std::vector<StopPoint> points;
  // Cut short after every `byteStep` bytes written, as a power cut leaves
  // a write (at a 512-byte boundary of its file).
  std::uint64_t bytes = 0;
  for (const TracedCall& call : calls) {
    const auto equals = call.line.rfind(" = ");
    if (call.name == "pwrite64" && equals != std::string::npos) bytes += std::stoull(call.line.substr(equals + 3));
  }
  for (std::uint64_t at = byteStep; byteStep != 0 && at < bytes; at += byteStep) {
    points.push_back({{{"REPACK_TEST_STOP_AFTER", std::to_string(at)}}, ""});
  }
  for (std::uint64_t write = 1; write <= writes; ++write) {
    for (const char* signal : {"KILL", "TORN"}) {
      points.push_back({{{"REPACK_TEST_SIGNAL_AT_WRITE", std::to_string(write)}, {"REPACK_TEST_SIGNAL", signal}}, ""});
    }
  }
  std::map<std::string, int> numbers;
  for (const TracedCall& call : calls) {
    const int number = ++numbers[call.name];
    const std::string when = ":when=" + std::to_string(number);
    if (changesFiles(call)) points.push_back({{}, call.name + ":signal=SIGKILL" + when});
    if (faults) points.push_back({{}, call.name + ":error=EIO" + when});
  }
  return points;
}

namespace {

bool isFault(const StopPoint& point) { return point.injection.find(":error=") != std::string::npos; }

// Runs the command stopped at `point`.
void runStopped(const std::vector<std::string>& arguments, const StopPoint& point) {
  RunOptions options;
  options.environment = point.environment;
  std::vector<std::string> argv = withTool(killableTool(), arguments);
  if (!point.injection.empty()) argv = injected(argv, {point.injection});
  run(argv, options);
}

class Judge {
 public:
  Judge(const CrashScenario& scenario, const FolderFiles& before, const FolderFiles& after, CrashCounts& counts)
      : scenario_(scenario), before_(before), after_(after), counts_(counts) {}

  // The last command recovers; then every watched file is old or every
  // one new, and no other file stays.
  void judge(const std::string& state) {
    const RunResult last = run(withTool(tool(), scenario_.recovery));
    const FolderFiles now = filesIn(scenario_.folder);
    const bool old = same(now, before_), done = same(now, after_);
    counts_.endedOld += old;
    counts_.endedNew += done;
    if (last.status == 0 && (old || done) && now.size() == before_.size()) return;
    counts_.neither.push_back(state + ": status " + std::to_string(last.status) + (old || done ? "" : ", files neither old nor new") +
                              (now.size() == before_.size() ? "" : ", files left beside the image") + ": " + last.out);
  }

 private:
  bool same(const FolderFiles& now, const FolderFiles& expected) const {
    for (const std::string& name : scenario_.watched) {
      const auto found = now.find(name);
      if (found == now.end() || found->second != expected.at(name)) return false;
    }
    return true;
  }

  const CrashScenario& scenario_;
  const FolderFiles& before_;
  const FolderFiles& after_;
  CrashCounts& counts_;
};

}  // namespace

CrashCounts runCrashStates(const CrashScenario& scenario, std::uint64_t putEvery, std::uint64_t nestEvery,
                           std::uint64_t byteStep) {
  CrashCounts counts;
  const FolderFiles before = filesIn(scenario.folder);
  const RunResult whole = run(withTool(tool(), scenario.put));
  EXPECT_EQ(whole.status, 0) << whole.out;
  const FolderFiles after = filesIn(scenario.folder);
  restoreFolder(scenario.folder, before);
  Judge judge(scenario, before, after, counts);
  const std::vector<StopPoint> points = stopPoints(scenario, scenario.put, true, byteStep);
  for (std::size_t i = 0; i < points.size(); i += putEvery) {
    restoreFolder(scenario.folder, before);
    runStopped(scenario.put, points[i]);
    ++counts.putPoints;
    counts.faults += isFault(points[i]);
    const FolderFiles stopped = filesIn(scenario.folder);
    const bool replugs = scenario.replug && i / putEvery % 2 == 1;
    counts.replugged += replugs;
    const std::string state = scenario.name + ", put stopped at " + points[i].name() + (replugs ? ", drive replugged" : "");
    const auto replugIf = [&] {
      if (replugs) scenario.replug();
    };
    if (nestEvery != 0 && i / putEvery % nestEvery == 0) {
      for (const StopPoint& nested : stopPoints(scenario, scenario.recovery, false, byteStep)) {
        restoreFolder(scenario.folder, stopped);
        replugIf();
        runStopped(scenario.recovery, nested);
        ++counts.nestedPoints;
        replugIf();
        judge.judge(state + ", recovery stopped at " + nested.name());
      }
      restoreFolder(scenario.folder, stopped);
    }
    replugIf();
    judge.judge(state);
  }
  restoreFolder(scenario.folder, before);
  return counts;
}

namespace {

constexpr std::uint64_t kRaw = cd::kRawSectorSize;

// Below `folder`'s parent, beside it: the sources and the host files.
std::string besideFolder(const std::string& folder, const std::string& name) {
  return fs::path(folder).parent_path().string() + "/" + name;
}

ino_t inodeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Files there are numbered as they are met, and keep their numbers over
// a remount only where they are met in the same order: look up the first
// `count` entries of the folder, backwards, as a file manager listing it
// might (which meets a journal before its image).
void lookUpBackwards(const fs::path& folder, std::size_t count) {
  if (count == 0) return;
  std::vector<fs::path> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path());
  std::sort(names.rbegin(), names.rend());
  for (std::size_t i = 0; i < names.size() && i < count; ++i) inodeOf(names[i].string());
}

}  // namespace

CrashScenario shiftTracksScenario(const std::string& folder) {
  fs::create_directories(folder);
  const std::string tree = besideFolder(folder, "shift-tree"), iso = besideFolder(folder, "shift.iso");
  makeTree(tree, {{"FONT.BIN", patternBytes(5000, 1)}, {"SCRIPT.BIN", patternBytes(3000, 2)}});
  genisoimage(iso, tree, {});
  const std::string bin = folder + "/game.bin";
  fixtures::isoToRaw(iso, bin, besideFolder(folder, "data.cue"), cd::SectorMode::Mode2Form1);
  Bytes image = readFile(bin);
  const std::uint64_t data = image.size() / kRaw;
  const Bytes audio = patternBytes(500 * kRaw, 21);
  image.insert(image.end(), audio.begin(), audio.end());
  writeFile(bin, image);
  writeFile(folder + "/game.cue", "FILE \"game.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
                                  "  TRACK 02 AUDIO\r\n    INDEX 00 " + cueTime(data) + "\r\n    INDEX 01 " + cueTime(data + 150) +
                                      "\r\n  TRACK 03 AUDIO\r\n    INDEX 01 " + cueTime(data + 300) + "\r\n");
  const std::string host = besideFolder(folder, "shift-host.dat");
  writeFile(host, patternBytes(20000, 9));
  return {"--shift-tracks", folder, {"game.bin", "game.cue"}, {"put", "--shift-tracks", bin, "FONT.BIN", host}, {"ls", bin}};
}

CrashScenario rawGrowthScenario(const std::string& folder) {
  fs::create_directories(folder);
  const std::string tree = besideFolder(folder, "raw-tree"), iso = besideFolder(folder, "raw.iso");
  makeTree(tree, {{"BIG.BIN", patternBytes(300000, 1)}, {"README.TXT", patternBytes(40, 2)}});
  genisoimage(iso, tree, {"-R"});
  const std::string bin = folder + "/disc.bin", host = besideFolder(folder, "raw-host.dat");
  fixtures::isoToRaw(iso, bin, folder + "/disc.cue", cd::SectorMode::Mode1);
  // Moved to the end by a first put, the file then grows in place there,
  // past the 150 sectors of padding after it.
  writeFile(host, patternBytes(400000, 3));
  EXPECT_EQ(run({tool(), "put", bin, "BIG.BIN", host}).status, 0);
  writeFile(host, patternBytes(800000, 4));
  return {"raw growth at the end", folder, {"disc.bin", "disc.cue"}, {"put", bin, "BIG.BIN", host}, {"ls", bin}};
}

CrashScenario onExfatDrive(CrashScenario (*make)(const std::string& folder), ExfatDrive& drive) {
  CrashScenario scenario = make(drive / "image");
  scenario.name = "exFAT drive, " + scenario.name;
  scenario.replug = [&drive, folder = scenario.folder, image = scenario.folder + "/" + scenario.watched.front()] {
    const ino_t before = inodeOf(image);
    for (std::size_t others = 0; others < 4; ++others) {
      drive.remount();
      lookUpBackwards(fs::path(folder).parent_path(), others);
      lookUpBackwards(folder, SIZE_MAX);
      if (inodeOf(image) != before) return;
    }
    ADD_FAILURE() << "remounts left " << image << " its inode number";
  };
  return scenario;
}

}  // namespace repack::test
