// The cross-built repack.exe under Wine: each command gives the same status,
// the same lines and the same bytes on disc as the tool built for this
// system, and outside readers read its results back. Then what only Windows
// has its own code for: UTF-16 paths, long paths, the lock and journals
// that either build leaves and the other rolls back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "disc_fixtures.h"
#include "sector/cdsector.h"
#include "support.h"

namespace repack::test {
namespace {

namespace fs = std::filesystem;

std::string windowsTool() { return REPACK_WINDOWS_TOOL; }
std::string windowsKillableTool() { return REPACK_WINDOWS_KILLABLE_TOOL; }

// The tool of one build, or its killable twin, with these arguments: the
// Windows one runs under Wine, in the prefix the group shares.
std::vector<std::string> command(bool onWindows, bool killable, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (onWindows) {
    argv = {"env", REPACK_WINE_ENVIRONMENT, "wine", killable ? windowsKillableTool() : windowsTool()};
  } else {
    argv = {killable ? killableTool() : tool()};
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Wine on a busy machine now and then ends a program before it has printed
// anything, with status 1, where the tool never fails without a line: such
// a run is made once more.
RunResult runUnderWine(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult result = run(argv, options);
  if (result.status == 1 && result.out.empty() && result.err.empty()) result = run(argv, options);
  return result;
}

// The stand-in for other Windows programs (see other_program.cpp).
std::vector<std::string> otherProgram(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"env", REPACK_WINE_ENVIRONMENT, "wine", REPACK_WINDOWS_OTHER_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The name Windows programs under Wine know a file of this system by.
std::string windowsPath(const std::string& path) {
  std::string converted = "Z:" + path;
  for (char& c : converted) {
    if (c == '/') c = '\\';
  }
  return converted;
}

const Bytes kLogo = patternBytes(6000, 1);

TreeFiles discTree() {
  return {{"DATA/LOGO.INT", kLogo}, {"OTHER/Long Name.bin", patternBytes(5000, 2)}, {"README.TXT", patternBytes(40, 3)}};
}

enum class Kind { Plain, Bridge, RawBridge };  // RawBridge: a bridge image as raw Mode 1 sectors

// The disc and a host file in `folder`: disc.iso, or disc.bin and disc.cue.
std::string makeDisc(const std::string& folder, Kind kind, std::size_t hostSize) {
  const std::string iso = folder + "/disc.iso";
  makeTree(folder + "/tree", discTree());
  genisoimage(iso, folder + "/tree", kind == Kind::Plain ? std::vector<std::string>{"-R", "-J"}
                                                         : std::vector<std::string>{"-udf", "-R", "-J"});
  fs::remove_all(folder + "/tree");
  writeFile(folder + "/host.bin", patternBytes(hostSize, 7));
  if (kind != Kind::RawBridge) return "disc.iso";
  fixtures::isoToRaw(iso, folder + "/disc.bin", folder + "/disc.cue", cd::SectorMode::Mode1);
  fs::remove(iso);
  return "disc.bin";
}

// Every file of a folder and its bytes, to compare two folders whole.
std::vector<std::pair<std::string, Bytes>> contents(const std::string& folder) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back({fs::relative(entry.path(), folder).string(), readFile(entry.path())});
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct TwinCase {
  const char* name;
  Kind kind;
  std::size_t hostSize;
  std::vector<std::string> args;  // IMAGE stands for the disc
  int status;
  // Reads the Windows tool's result back with an outside reader.
  std::function<void(const std::string& folder, const std::string& out)> check;
};

void PrintTo(const TwinCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> withImage(const std::vector<std::string>& args, const std::string& image) {
  std::vector<std::string> replaced = args;
  for (std::string& arg : replaced) {
    const auto at = arg.find("IMAGE");
    if (at != std::string::npos) arg.replace(at, 5, image);
  }
  return replaced;
}

void expectHostAsLogo(const std::string& folder) {
  EXPECT_EQ(isoinfoExtract(folder + "/disc.iso", "/DATA/LOGO.INT;1", ""), readFile(folder + "/host.bin"));
}

class Twin : public testing::TestWithParam<TwinCase> {};

// Both builds run on copies of one disc from folders of their own, so that
// they print the same relative names, and end on the same progress line.
TEST_P(Twin, WindowsBuildDoesWhatThisSystemsBuildDoes) {
  const TwinCase& c = GetParam();
  TempDir dir;
  const std::string native = dir / "native";
  const std::string windows = dir / "windows";
  const std::string image = makeDisc(native, c.kind, c.hostSize);
  std::filesystem::create_directory(native + "/DATA");
  fs::copy(native, windows, fs::copy_options::recursive);
  RunOptions inNative;
  inNative.workingDirectory = native;
  inNative.environment.push_back({"REPACK_PROGRESS", "lines"});  // as the window asks for it
  RunOptions inWindows = inNative;
  inWindows.workingDirectory = windows;
  const std::vector<std::string> args = withImage(c.args, image);

  const RunResult expected = run(command(false, false, args), inNative);
  const RunResult got = runUnderWine(command(true, false, args), inWindows);
  EXPECT_EQ(expected.status, c.status) << expected.out;
  EXPECT_EQ(got.status, expected.status) << got.out;
  EXPECT_EQ(got.out, expected.out);
  // How many progress lines come between depends on speed, not the last.
  EXPECT_EQ(got.err.empty(), expected.err.empty()) << got.err;
  if (!got.err.empty() && !expected.err.empty()) {
    EXPECT_EQ(lines(got.err).back(), lines(expected.err).back());
  }
  EXPECT_TRUE(contents(windows) == contents(native)) << "the two builds left different files";
  c.check(windows, got.out);
}

INSTANTIATE_TEST_SUITE_P(
    , Twin,
    testing::Values(
        TwinCase{"PutInPlace", Kind::Plain, 5000, {"put", "IMAGE", "DATA/LOGO.INT", "host.bin"}, 0,
                 [](const std::string& folder, const std::string&) { expectHostAsLogo(folder); }},
        // README.TXT is followed by another file's data, so it must move.
        TwinCase{"PutRelocating", Kind::Plain, 9000, {"put", "IMAGE", "README.TXT", "host.bin"}, 0,
                 [](const std::string& folder, const std::string& out) {
                   EXPECT_NE(out.find(" moves from LBA "), std::string::npos) << out;
                   EXPECT_EQ(xorrisoExtract(folder + "/disc.iso", "/README.TXT"), readFile(folder + "/host.bin"));
                 }},
        // Windows takes a path with ".." to the \\?\ form only after resolving it.
        TwinCase{"PutThroughDotDot", Kind::Plain, 5000, {"put", "DATA/../IMAGE", "DATA/LOGO.INT", "./DATA/../host.bin"}, 0,
                 [](const std::string& folder, const std::string&) { expectHostAsLogo(folder); }},
        TwinCase{"PutOnUdfBridge", Kind::Bridge, 2500, {"put", "IMAGE", "DATA/LOGO.INT", "host.bin"}, 0,
                 [](const std::string& folder, const std::string&) {
                   expectHostAsLogo(folder);
                   runOk({"iso-read", "-U", "-i", folder + "/disc.iso", "-e", "/DATA/LOGO.INT", "-o", folder + "/udf.out"});
                   EXPECT_EQ(readFile(folder + "/udf.out"), readFile(folder + "/host.bin"));
                 }},
        TwinCase{"PutOnRawBin", Kind::RawBridge, 4000, {"put", "IMAGE", "DATA/LOGO.INT", "host.bin"}, 0,
                 [](const std::string& folder, const std::string&) {
                   runOk({"iso-read", "-U", "-i", folder + "/disc.cue", "-e", "/DATA/LOGO.INT", "-o", folder + "/udf.out"});
                   EXPECT_EQ(readFile(folder + "/udf.out"), readFile(folder + "/host.bin"));
                 }},
        TwinCase{"LsRecursive", Kind::Plain, 1, {"ls", "-R", "IMAGE"}, 0,
                 [](const std::string&, const std::string& out) {
                   EXPECT_NE(out.find("OTHER/Long Name.bin\t"), std::string::npos) << out;
                 }},
        TwinCase{"Ls", Kind::Plain, 1, {"ls", "IMAGE", "DATA"}, 0,
                 [](const std::string& folder, const std::string& out) {
                   const std::uint32_t lba = lbaOf(folder + "/disc.iso", "LOGO.INT");
                   EXPECT_EQ(out, "LOGO.INT\t" + std::to_string(lba) + "\t6000\t3\t\n");
                 }},
        TwinCase{"Get", Kind::Plain, 1, {"get", "IMAGE", "OTHER/Long Name.bin", "out.bin"}, 0,
                 [](const std::string& folder, const std::string&) {
                   EXPECT_EQ(readFile(folder + "/out.bin"), isoinfoExtract(folder + "/disc.iso", "/OTHER/LONG_NAM.BIN;1", ""));
                 }},
        TwinCase{"Extract", Kind::Plain, 1, {"extract", "IMAGE", "out"}, 0,
                 [](const std::string& folder, const std::string&) {
                   EXPECT_EQ(readFile(folder + "/out/OTHER/Long Name.bin"),
                             isoinfoExtract(folder + "/disc.iso", "/OTHER/LONG_NAM.BIN;1", ""));
                   EXPECT_EQ(readFile(folder + "/out/DATA/LOGO.INT"), kLogo);
                   // Each file and folder takes the time the image records, in both builds.
                   for (const char* name : {"out/DATA/LOGO.INT", "out/OTHER/Long Name.bin", "out/OTHER"}) {
                     EXPECT_EQ(fs::last_write_time(folder + "/" + name), fs::last_write_time(folder + "/../native/" + name))
                         << name;
                   }
                 }},
        TwinCase{"GetOverAnExistingFile", Kind::Plain, 1, {"get", "IMAGE", "README.TXT", "host.bin"}, 5,
                 [](const std::string& folder, const std::string&) { EXPECT_EQ(readFile(folder + "/host.bin"), patternBytes(1, 7)); }},
        TwinCase{"HostFileIsTheImage", Kind::Plain, 1, {"put", "IMAGE", "DATA/LOGO.INT", "./disc.iso"}, 5,
                 [](const std::string& folder, const std::string&) { EXPECT_EQ(isoinfoExtract(folder + "/disc.iso", "/DATA/LOGO.INT;1", ""), kLogo); }},
        TwinCase{"NoRelocate", Kind::Plain, 9000, {"put", "--no-relocate", "IMAGE", "README.TXT", "host.bin"}, 6,
                 [](const std::string& folder, const std::string&) {
                   EXPECT_EQ(isoinfoExtract(folder + "/disc.iso", "/README.TXT;1", ""), patternBytes(40, 3));
                 }},
        // The patch goes to a temporary name and is renamed without replacing.
        TwinCase{"PutPatch", Kind::Plain, 9000, {"put", "--patch", "disc.xdelta", "IMAGE", "README.TXT", "host.bin"}, 0,
                 [](const std::string& folder, const std::string&) {
                   EXPECT_EQ(isoinfoExtract(folder + "/disc.iso", "/README.TXT;1", ""), patternBytes(40, 3));
                   runOk({"xdelta3", "-d", "-s", folder + "/disc.iso", folder + "/disc.xdelta", folder + "/patched.iso"});
                   EXPECT_EQ(xorrisoExtract(folder + "/patched.iso", "/README.TXT"), readFile(folder + "/host.bin"));
                 }},
        TwinCase{"PatchOverAnExistingFile", Kind::Plain, 9000, {"put", "--patch", "host.bin", "IMAGE", "README.TXT", "host.bin"}, 5,
                 [](const std::string& folder, const std::string&) { EXPECT_EQ(readFile(folder + "/host.bin"), patternBytes(9000, 7)); }},
        TwinCase{"Diff", Kind::Plain, 1, {"diff", "IMAGE", "host.bin", "disc.xdelta"}, 0,
                 [](const std::string& folder, const std::string&) {
                   runOk({"xdelta3", "-d", "-s", folder + "/disc.iso", folder + "/disc.xdelta", folder + "/patched"});
                   EXPECT_EQ(readFile(folder + "/patched"), readFile(folder + "/host.bin"));
                 }},
        TwinCase{"MissingPath", Kind::Plain, 1, {"get", "IMAGE", "DATA/NONE.BIN", "out.bin"}, 4,
                 [](const std::string& folder, const std::string&) { EXPECT_FALSE(exists(folder + "/out.bin")); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Which build stops a put half way and which one runs the next command.
struct Handover {
  const char* name;
  bool stoppedOnWindows;
  bool nextOnWindows;
};

void PrintTo(const Handover& c, std::ostream* out) { *out << c.name; }

class InterruptedPut : public testing::TestWithParam<Handover> {};

// Both builds write the same journal, and under Wine both know a file by
// the same number (Wine gives its inode as the file index): the device
// and the volume serial do not count, so whichever build runs the next
// command rolls the put back.
TEST_P(InterruptedPut, IsRolledBackByTheBuildThatRunsTheNextCommand) {
  const Handover& c = GetParam();
  TempDir dir;
  makeDisc(dir.path(), Kind::Plain, 5000);
  const std::string image = dir / "disc.iso";
  const std::string journal = image + ".repack-journal";
  const Bytes original = readFile(image);
  auto named = [&](bool onWindows) { return onWindows ? windowsPath(image) : image; };
  RunOptions stop;
  stop.environment.push_back({"REPACK_TEST_STOP_AFTER", "9000"});
  const RunResult stopped =
      run(command(c.stoppedOnWindows, true, {"put", named(c.stoppedOnWindows), "DATA/LOGO.INT", dir / "host.bin"}), stop);
  ASSERT_EQ(stopped.status, 99) << stopped.out;
  ASSERT_TRUE(exists(journal));
  ASSERT_NE(readFile(image), original);

  const RunResult recovered = run(command(c.nextOnWindows, false, {"ls", named(c.nextOnWindows)}));
  EXPECT_EQ(recovered.status, 0) << recovered.out;
  EXPECT_EQ(lines(recovered.out).front(),
            named(c.nextOnWindows) + ": rolled back a put that was interrupted while writing; the image is as it was before");
  EXPECT_TRUE(readFile(image) == original);
  EXPECT_FALSE(exists(journal));
  EXPECT_EQ(isoinfoExtract(image, "/DATA/LOGO.INT;1", ""), kLogo);
}

INSTANTIATE_TEST_SUITE_P(, InterruptedPut,
                         testing::Values(Handover{"OnWindows", true, true},
                                         Handover{"OnWindowsThenThisSystem", true, false},
                                         Handover{"OnThisSystemThenWindows", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A put stopped on this system where the journal shares the image's blocks
// (btrfs on a loop device): the Windows build, which clones nothing under
// Wine, reads the cloned journal and rolls the put back.
TEST(ClonedJournal, LeftOnBtrfsIsRolledBackByTheWindowsBuild) {
  if (const std::string missing = CloningDrive::missingFromKernel(); !missing.empty()) GTEST_SKIP() << missing;
  CloningDrive drive(CloningDrive::Kind::Btrfs);
  makeDisc(drive.path(), Kind::Plain, 5000);
  const std::string image = drive / "disc.iso", journal = image + ".repack-journal";
  const Bytes original = readFile(image);
  RunOptions stop;
  stop.environment.push_back({"REPACK_TEST_STOP_AFTER", "9000"});
  ASSERT_EQ(run(command(false, true, {"put", image, "DATA/LOGO.INT", drive / "host.bin"}), stop).status, 99);
  const Bytes kept = readFile(journal);
  ASSERT_GT(kept.size(), 80u);
  // Version 6, its first region's clone place (after the name and the count) not 0.
  const std::size_t firstRegion = 44 + (kept[40] | kept[41] << 8) + 4;
  EXPECT_EQ(kept[7], 6);
  EXPECT_NE(Bytes(kept.begin() + firstRegion + 24, kept.begin() + firstRegion + 32), Bytes(8, 0)) << "not kept as a clone";
  ASSERT_NE(readFile(image), original);

  const RunResult recovered = run(command(true, false, {"ls", windowsPath(image)}));
  EXPECT_EQ(recovered.status, 0) << recovered.out;
  EXPECT_EQ(lines(recovered.out).front(),
            windowsPath(image) + ": rolled back a put that was interrupted while writing; the image is as it was before");
  EXPECT_TRUE(readFile(image) == original);
  EXPECT_FALSE(exists(journal));
}

struct PathCase {
  const char* name;
  std::string folder;  // under the test's temporary folder
  std::string host;
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

// Folders that take a path past 260 characters, the old Windows limit.
std::string deepFolder() {
  std::string folder;
  for (int level = 0; level < 6; ++level) folder += "/" + std::string(48, static_cast<char>('a' + level));
  return folder;
}

class Paths : public testing::TestWithParam<PathCase> {};

// A put stopped half way, rolled back, then done, and the file read back
// out: every call that names a file sees the whole path, letters intact.
TEST_P(Paths, AreTakenWholeInEveryCall) {
  const PathCase& c = GetParam();
  TempDir dir;
  const std::string folder = dir.path() + c.folder;
  fs::create_directories(folder);
  makeDisc(folder, Kind::Plain, 5000);
  const std::string host = folder + "/" + c.host;
  fs::rename(folder + "/host.bin", host);
  const std::string image = windowsPath(folder + "/disc.iso");
  const std::vector<std::string> put{"put", image, "DATA/LOGO.INT", windowsPath(host)};

  RunOptions stop;
  stop.environment.push_back({"REPACK_TEST_STOP_AFTER", "9000"});
  ASSERT_EQ(run(command(true, true, put), stop).status, 99);
  ASSERT_TRUE(exists(folder + "/disc.iso.repack-journal"));
  const RunResult done = run(command(true, false, put));
  ASSERT_EQ(done.status, 0) << done.out;
  const std::vector<std::string> said = lines(done.out);
  ASSERT_GE(said.size(), 2u) << done.out;
  EXPECT_EQ(said.front(), image + ": rolled back a put that was interrupted while writing; the image is as it was before");
  EXPECT_EQ(said.back(), image + ": replaced DATA/LOGO.INT with " + windowsPath(host) + " (5000 bytes)");
  EXPECT_FALSE(exists(folder + "/disc.iso.repack-journal"));
  EXPECT_EQ(xorrisoExtract(folder + "/disc.iso", "/DATA/LOGO.INT"), readFile(host));

  const std::string out = folder + "/out " + c.host;
  const RunResult got = run(command(true, false, {"get", image, "DATA/LOGO.INT", windowsPath(out)}));
  EXPECT_EQ(got.status, 0) << got.out;
  EXPECT_EQ(readFile(out), readFile(host));
}

INSTANTIATE_TEST_SUITE_P(, Paths,
                         testing::Values(PathCase{"NonAscii", "/Grüße ディスク", "höst ß.bin"},
                                         PathCase{"Long", deepFolder(), "host.bin"},
                                         PathCase{"LongAndNonAscii", deepFolder() + "/Ünïcødé", "日本語.bin"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first put holds the image while it writes; a second command, run
// from the same build, stops instead of rolling back a put in progress.
TEST(Lock, ASecondCommandIsRefusedWhileAPutHoldsTheImage) {
  for (const bool onWindows : {true, false}) {
    SCOPED_TRACE(onWindows ? "windows" : "this system");
    TempDir dir;
    makeDisc(dir.path(), Kind::Plain, 5000);
    const std::string image = onWindows ? windowsPath(dir / "disc.iso") : dir / "disc.iso";
    const std::string host = onWindows ? windowsPath(dir / "host.bin") : dir / "host.bin";
    const std::vector<std::string> put{"put", image, "DATA/LOGO.INT", host};
    const std::vector<std::string> ls{"ls", image};
    RunOptions pause;
    pause.environment.push_back({"REPACK_TEST_PAUSE_AFTER", "7000"});

    Background first(command(onWindows, true, put), pause);
    ASSERT_TRUE(first.waitForLine("paused")) << first.finish().out;
    const RunResult second = run(command(onWindows, false, ls));
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "error: " + image + ": another repack command is working on this image\n");
    if (onWindows) {  // other programs may read the image meanwhile, but not write it
      EXPECT_EQ(run(otherProgram({"read", image})).status, 0);
      EXPECT_EQ(run(otherProgram({"write", image})).status, 1);
    }
    const RunResult finished = first.finish();
    EXPECT_EQ(finished.status, 0) << finished.out;
    EXPECT_EQ(isoinfoExtract(dir / "disc.iso", "/DATA/LOGO.INT;1", ""), readFile(dir / "host.bin"));
  }
}

// A virus scanner or an indexer may have the journal open when the put is
// done with it: the put waits for it to let go rather than fail.
TEST(Journal, IsRemovedOnceAnotherProgramLetsGoOfIt) {
  TempDir dir;
  makeDisc(dir.path(), Kind::Plain, 5000);
  const std::string image = windowsPath(dir / "disc.iso");
  RunOptions pause;
  pause.environment.push_back({"REPACK_TEST_PAUSE_AFTER", "7000"});
  Background put(command(true, true, {"put", image, "DATA/LOGO.INT", windowsPath(dir / "host.bin")}), pause);
  ASSERT_TRUE(put.waitForLine("paused")) << put.finish().out;
  Background scanner(otherProgram({"hold", image + ".repack-journal", "700"}));
  ASSERT_TRUE(scanner.waitForLine("held")) << scanner.finish().out;
  const RunResult done = put.finish();
  EXPECT_EQ(done.status, 0) << done.out;
  EXPECT_EQ(scanner.finish().status, 0);
  EXPECT_FALSE(exists(dir / "disc.iso.repack-journal"));
  EXPECT_EQ(isoinfoExtract(dir / "disc.iso", "/DATA/LOGO.INT;1", ""), readFile(dir / "host.bin"));
}

// What a console (a terminal, under Wine) shows, without the codes that
// move its cursor.
std::string shownOnConsole(const std::string& printed) {
  return std::regex_replace(printed, std::regex("\x1b\\[[0-9;?]*[A-Za-z]|\r"), "");
}

// On a console the letters of a message show as themselves, not as the
// bytes of their UTF-8 form one at a time.
TEST(Console, ShowsLettersOutsideAscii) {
  TempDir dir;
  std::string line;
  for (const std::string& word : command(true, false, {"get", "Grüße.iso", "DATA/NONE.BIN", "out.bin"})) {
    line += "'" + word + "' ";
  }
  RunOptions inDir;
  inDir.workingDirectory = dir.path();
  const RunResult result = run({"script", "-qec", line, "/dev/null"}, inDir);  // a terminal for the tool
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(shownOnConsole(result.out).rfind("error: Grüße.iso: cannot open: ", 0), 0u) << result.out;
}

}  // namespace
}  // namespace repack::test
