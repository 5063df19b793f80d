// Patches: put --patch and diff write VCDIFF with our own encoder, and
// Debian's xdelta3, a decoder we did not write, applies them. A put's
// patch must make exactly the bytes the real put makes, and leave the
// image alone; a refused put leaves no patch. Also put --quick, whose
// check by size and time misses what the byte compare catches.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "disc_fixtures.h"
#include "support.h"

namespace repack::test {
namespace {

namespace fs = std::filesystem;

const TreeFiles& discTree() {
  static const TreeFiles files{
      {"DATA/LOGO.INT", patternBytes(6000, 1)},
      {"DATA/TITLE.WP2", patternBytes(20, 2)},
      {"MOVIES/INTRO.XTR", patternBytes(20000, 3)},
      {"README.TXT", patternBytes(30, 4)},
  };
  return files;
}

// What xdelta3 makes of `original` with `patch`.
Bytes applied(const TempDir& dir, const std::string& original, const std::string& patch) {
  const std::string out = dir / "applied.out";
  fs::remove(out);
  runOk({"xdelta3", "-d", "-s", original, patch, out});
  return readFile(out);
}

// Every name in the folder, to see that nothing was left beside the patch.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct PutCase {
  const char* name;
  // Makes dir/disc.iso (a raw image too keeps that name).
  std::function<void(const TempDir& dir, const std::string& image)> make;
  // What goes after `put`, with IMAGE standing for the image; host files
  // are made here.
  std::function<std::vector<std::string>(const TempDir& dir)> arguments;
  const char* outputHolds;  // a line of the put's output that shows the case is the one meant
};

void genisoimageDisc(const TempDir& dir, const std::string& image, const std::vector<std::string>& options) {
  makeTree(dir / "tree", discTree());
  genisoimage(image, dir / "tree", options);
}

std::vector<std::string> putOf(const TempDir& dir, const std::string& path, const Bytes& data) {
  writeFile(dir / "host.bin", data);
  return {"IMAGE", path, dir / "host.bin"};
}

const std::vector<PutCase>& putCases() {
  static const std::vector<PutCase> cases{
      {"InPlace", [](const TempDir& d, const std::string& i) { genisoimageDisc(d, i, {"-R", "-J"}); },
       [](const TempDir& d) { return putOf(d, "DATA/LOGO.INT", patternBytes(5000, 10)); },
       ": replaced DATA/LOGO.INT"},
      {"Moved", [](const TempDir& d, const std::string& i) { genisoimageDisc(d, i, {"-R", "-J"}); },
       [](const TempDir& d) { return putOf(d, "DATA/LOGO.INT", patternBytes(30000, 11)); }, " moves from LBA "},
      {"GrownAtTheEnd",
       [](const TempDir& d, const std::string& i) {
         genisoimageDisc(d, i, {"-R", "-J"});
         writeFile(d / "first.bin", patternBytes(30000, 12));
         runOk({tool(), "put", i, "DATA/LOGO.INT", d / "first.bin"});
       },
       [](const TempDir& d) { return putOf(d, "DATA/LOGO.INT", patternBytes(50000, 13)); }, " grows in place at LBA "},
      {"RawMode2Moved",
       [](const TempDir& d, const std::string& i) {
         genisoimageDisc(d, d / "plain.iso", {"-R", "-J"});
         fixtures::isoToRaw(d / "plain.iso", i, d / "disc.cue", cd::SectorMode::Mode2Form1);
       },
       [](const TempDir& d) { return putOf(d, "DATA/LOGO.INT", patternBytes(30000, 14)); }, " moves from LBA "},
      {"ShrunkInPlace", [](const TempDir& d, const std::string& i) { genisoimageDisc(d, i, {"-R", "-J"}); },
       [](const TempDir& d) { return putOf(d, "MOVIES/INTRO.XTR", patternBytes(100, 20)); },
       ": replaced MOVIES/INTRO.XTR"},
      {"RawMode1InPlace",
       [](const TempDir& d, const std::string& i) {
         genisoimageDisc(d, d / "plain.iso", {"-R", "-J"});
         fixtures::isoToRaw(d / "plain.iso", i, d / "disc.cue", cd::SectorMode::Mode1);
       },
       [](const TempDir& d) { return putOf(d, "MOVIES/INTRO.XTR", patternBytes(19000, 15)); },
       ": replaced MOVIES/INTRO.XTR"},
      {"UdfBridgeMoved", [](const TempDir& d, const std::string& i) { genisoimageDisc(d, i, {"-udf", "-R", "-J"}); },
       [](const TempDir& d) { return putOf(d, "DATA/LOGO.INT", patternBytes(30000, 16)); }, " moves from LBA "},
      {"Md5Tagged",
       [](const TempDir& d, const std::string& i) {
         makeTree(d / "tree", discTree());
         runOk({"xorriso", "-report_about", "FAILURE", "-md5", "on", "-as", "mkisofs", "-r", "-J", "-o", i, d / "tree"});
       },
       [](const TempDir& d) { return putOf(d, "DATA/LOGO.INT", patternBytes(6100, 17)); },
       "refreshed the MD5 checksum tags"},
      {"Tree", [](const TempDir& d, const std::string& i) { genisoimageDisc(d, i, {"-R", "-J"}); },
       [](const TempDir& d) {
         TreeFiles edited = discTree();
         edited[0].second = patternBytes(40000, 18);  // moves
         edited[2].second = patternBytes(20000, 19);  // in place
         makeTree(d / "edited", edited);
         return std::vector<std::string>{"IMAGE", "--tree", d / "edited"};
       },
       ": replaced 2 files (60000 bytes), left 2 unchanged"},
  };
  return cases;
}

std::vector<std::string> withImage(const std::vector<std::string>& arguments, const std::string& image) {
  std::vector<std::string> argv{tool(), "put"};
  for (const std::string& argument : arguments) argv.push_back(argument == "IMAGE" ? image : argument);
  return argv;
}

class PutPatch : public testing::TestWithParam<PutCase> {};

TEST_P(PutPatch, LeavesTheImageAloneAndXdelta3MakesWhatThePutMakes) {
  TempDir dir;
  const std::string image = dir / "disc.iso", real = dir / "real.iso", patch = dir / "disc.xdelta";
  GetParam().make(dir, image);
  const Bytes original = readFile(image);
  const std::vector<std::string> arguments = GetParam().arguments(dir);

  std::vector<std::string> patchRun = withImage(arguments, image);
  patchRun.insert(patchRun.begin() + 2, {"--patch", patch});
  const RunResult patched = run(patchRun);
  ASSERT_EQ(patched.status, 0) << patched.out;
  EXPECT_TRUE(readFile(image) == original) << "the image changed";
  EXPECT_FALSE(exists(image + ".repack-journal"));

  fs::copy_file(image, real);
  const RunResult put = run(withImage(arguments, real));
  ASSERT_EQ(put.status, 0) << put.out;
  ASSERT_NE(put.out.find(GetParam().outputHolds), std::string::npos) << put.out;
  const Bytes expected = readFile(real);
  ASSERT_FALSE(expected == original);
  EXPECT_TRUE(applied(dir, image, patch) == expected) << "xdelta3 made something else than the put";

  // The same lines but for the ones that say what was written.
  std::string lines = put.out;
  for (std::size_t at; (at = lines.find(real)) != std::string::npos;) lines.replace(at, real.size(), image);
  const std::string patchLines = patched.out;
  const std::vector<std::string> said = test::lines(patchLines), done = test::lines(lines);
  ASSERT_EQ(said.size(), done.size() + 1) << patchLines;
  for (std::size_t i = 0; i < done.size(); ++i) {
    std::string expectedLine = done[i];
    const std::string replaced = image + ": replaced ";
    if (expectedLine.rfind(replaced, 0) == 0) expectedLine = image + ": the patch replaces " + expectedLine.substr(replaced.size());
    const std::string left = "), left ";
    if (expectedLine.find(left) != std::string::npos) expectedLine.replace(expectedLine.find(left), left.size(), "), leaves ");
    EXPECT_EQ(said[i], expectedLine);
  }
  EXPECT_EQ(said.back(), image + ": wrote the patch " + patch + " (" + std::to_string(fs::file_size(patch)) +
                             " bytes); the image is as it was");
}

INSTANTIATE_TEST_SUITE_P(Cases, PutPatch, testing::ValuesIn(putCases()),
                         [](const testing::TestParamInfo<PutCase>& info) { return std::string(info.param.name); });

struct Disc : fixtures::Disc {
  std::string patch = dir / "disc.xdelta";
  Disc() : fixtures::Disc(discTree(), {"-R", "-J"}) {}
};

// A file that keeps its place costs the patch only what changes in it, as
// much as diff of the put's result would.
TEST(PutPatch, CarriesOnlyTheStretchesThatChangeInAFileThatKeepsItsPlace) {
  TempDir dir;
  const Bytes big = patternBytes(1000000, 60);
  makeTree(dir / "tree", {{"DATA/BIG.DAT", big}});
  const std::string image = dir / "disc.iso", putCopy = dir / "put.iso";
  genisoimage(image, dir / "tree", {});
  Bytes edited = big;
  for (std::size_t at = 500000; at < 500010; ++at) edited[at] ^= 0x5a;
  writeFile(dir / "host.bin", edited);
  fs::copy_file(image, putCopy);
  ASSERT_EQ(run({tool(), "put", putCopy, "DATA/BIG.DAT", dir / "host.bin"}).status, 0);

  const RunResult patched = run({tool(), "put", "--patch", dir / "put.xdelta", image, "DATA/BIG.DAT", dir / "host.bin"});
  ASSERT_EQ(patched.status, 0) << patched.out;
  ASSERT_EQ(run({tool(), "diff", image, putCopy, dir / "diff.xdelta"}).status, 0);
  EXPECT_TRUE(applied(dir, image, dir / "put.xdelta") == readFile(putCopy));
  const auto patchSize = fs::file_size(dir / "put.xdelta"), diffSize = fs::file_size(dir / "diff.xdelta");
  EXPECT_LE(patchSize * 10, diffSize * 12) << "put --patch: " << patchSize << " bytes, diff: " << diffSize;
}

// Names the tool keeps for its own files beside an image, and the image
// and its cue sheet themselves: a patch there would be taken for the
// tool's own, or lose the image. Nothing is written, and the image works.
TEST(PutPatch, RefusesTheNamesTheToolKeepsForItsOwnFiles) {
  Disc disc;
  const std::string host = disc.host(patternBytes(100, 61));
  for (const std::string& patch : {disc.image, disc.image + ".repack-journal", disc.image + ".repack-journal.tmp",
                                   disc.image + ".repack-apply", disc.dir / "other.iso.repack-journal",
                                   disc.dir / "game.cue.repack-tmp", disc.dir / "x.repack-part-0123456789abcdef"}) {
    SCOPED_TRACE(patch);
    const std::vector<std::string> before = namesIn(disc.dir.path());
    const RunResult refused = run({tool(), "put", "--patch", patch, disc.image, "DATA/LOGO.INT", host});
    EXPECT_EQ(refused.status, 5) << refused.out;
    EXPECT_EQ(refused.out.rfind("error: " + patch + ": ", 0), 0u) << refused.out;
    EXPECT_EQ(namesIn(disc.dir.path()), before);
    EXPECT_TRUE(readFile(disc.image) == disc.original);
    EXPECT_EQ(run({tool(), "ls", disc.image}).status, 0);
  }
  const RunResult diff = run({tool(), "diff", disc.image, host, disc.image + ".repack-journal"});
  EXPECT_EQ(diff.status, 5) << diff.out;
  EXPECT_FALSE(exists(disc.image + ".repack-journal"));
}

// Stopped by a signal while it writes, put --patch and diff leave no
// temporary beside the patch and no part of it under its name.
TEST(PutPatch, StoppedBySignalsLeavesNothingBeside) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  Disc disc;
  const std::string host = disc.host(patternBytes(30000, 62));
  const std::vector<std::string> before = namesIn(disc.dir.path());
  for (const char* signal : {"SIGINT", "SIGTERM", "SIGHUP"}) {
    SCOPED_TRACE(signal);
    const std::string injection = std::string("pwrite64:signal=") + signal + ":when=2";
    const RunResult put = run(injected({tool(), "put", "--patch", disc.patch, disc.image, "DATA/LOGO.INT", host}, {injection}));
    EXPECT_NE(put.status, 0);
    const RunResult diff = run(injected({tool(), "diff", disc.image, host, disc.patch}, {injection}));
    EXPECT_NE(diff.status, 0);
    EXPECT_EQ(namesIn(disc.dir.path()), before);
  }
}

// Once the patch has its name it is whole: a folder that cannot be flushed
// after that is a warning, not a failure that a second run would then
// refuse for the name it finds taken.
TEST(PutPatch, AFolderThatCannotBeFlushedAfterTheNameIsAWarning) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  Disc disc;
  const std::string host = disc.host(patternBytes(300, 63));
  const RunResult put =
      run(injected({tool(), "put", "--patch", disc.patch, disc.image, "DATA/LOGO.INT", host}, {"fsync:error=EIO:when=2"}));
  EXPECT_EQ(put.status, 0) << put.out;
  EXPECT_EQ(lines(put.out).back(), "warning: " + disc.patch +
                                       ": the patch is complete, but its name may not be on the disc yet: "
                                       "cannot flush to disk: input/output error");
  EXPECT_TRUE(exists(disc.patch));
  const RunResult diff =
      run(injected({tool(), "diff", disc.image, host, disc.dir / "diff.xdelta"}, {"fsync:error=EIO:when=2"}));
  EXPECT_EQ(diff.status, 0) << diff.out;
  EXPECT_TRUE(exists(disc.dir / "diff.xdelta"));
}

// A host rewritten in place while the patch is made, to its old length and
// time: the patch would hold its old first part and new last part. The
// put finds such a host by its journal's digest; put --patch reads the
// bytes again and writes nothing.
TEST(PutPatch, AHostRewrittenWhileThePatchIsMadeGivesNoPatch) {
  if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  Disc disc;
  const Bytes first = patternBytes(10 << 20, 64), second = patternBytes(10 << 20, 65);
  const std::string host = disc.host(first);
  struct stat opened {};
  ASSERT_EQ(::stat(host.c_str(), &opened), 0);
  // The first window of the patch is written once 4 MiB of the host are read.
  Background putting(injected({tool(), "put", "--patch", disc.patch, disc.image, "DATA/LOGO.INT", host},
                              {"pwrite64:delay_enter=1500000:when=2"}));
  ::usleep(500000);
  const int rewrite = ::open(host.c_str(), O_WRONLY);
  ASSERT_GE(rewrite, 0);
  ASSERT_EQ(::pwrite(rewrite, second.data(), second.size(), 0), static_cast<ssize_t>(second.size()));
  const struct timespec times[2] = {opened.st_atim, opened.st_mtim};
  ASSERT_EQ(::futimens(rewrite, times), 0);
  ::close(rewrite);
  const RunResult result = putting.finish();
  EXPECT_EQ(result.status, 5) << result.out;
  EXPECT_EQ(lines(result.out).back(), "error: " + disc.patch +
                                          ": was not written: a host file changed while the patch was made, so it would "
                                          "not hold the bytes a put writes");
  EXPECT_FALSE(exists(disc.patch));
}

// A put that is refused, for any reason, leaves no patch and no temporary.
TEST(PutPatch, ARefusedPutWritesNoPatch) {
  Disc disc;
  writeFile(disc.dir / "big.bin", patternBytes(30000, 20));
  const std::vector<std::string> before = namesIn(disc.dir.path());
  const RunResult missing = run({tool(), "put", "--patch", disc.patch, disc.image, "DATA/NOPE.INT", disc.dir / "big.bin"});
  EXPECT_EQ(missing.status, 4) << missing.out;
  const RunResult noRoom =
      run({tool(), "put", "--patch", disc.patch, "--no-relocate", disc.image, "DATA/LOGO.INT", disc.dir / "big.bin"});
  EXPECT_EQ(noRoom.status, 6) << noRoom.out;
  EXPECT_EQ(namesIn(disc.dir.path()), before);
  EXPECT_TRUE(readFile(disc.image) == disc.original);
}

TEST(PutPatch, RefusesAPatchFileThatExists) {
  Disc disc;
  writeFile(disc.dir / "new.bin", patternBytes(100, 21));
  writeFile(disc.patch, std::string("mine"));
  const RunResult taken = run({tool(), "put", "--patch", disc.patch, disc.image, "DATA/LOGO.INT", disc.dir / "new.bin"});
  EXPECT_EQ(taken.status, 5);
  EXPECT_EQ(taken.out, "error: " + disc.patch + ": exists already\n");
  EXPECT_EQ(readFile(disc.patch), Bytes({'m', 'i', 'n', 'e'}));

  // A link to elsewhere is something that exists too: nothing is written through it.
  const std::string link = disc.dir / "link.xdelta";
  fs::create_symlink(disc.dir / "nowhere", link);
  EXPECT_EQ(run({tool(), "put", "--patch", link, disc.image, "DATA/LOGO.INT", disc.dir / "new.bin"}).status, 5);
  EXPECT_FALSE(exists(disc.dir / "nowhere"));

  EXPECT_TRUE(readFile(disc.image) == disc.original);
}

// The image is half written while an interrupted put's journal waits, so a
// patch against it would be of neither disc.
TEST(PutPatch, RefusesWhileAnInterruptedPutIsPending) {
  Disc disc;
  writeFile(disc.dir / "new.bin", patternBytes(30000, 22));
  RunOptions stopped;
  stopped.environment = {{"REPACK_TEST_STOP_AFTER", "20000"}};
  ASSERT_NE(run({killableTool(), "put", disc.image, "DATA/LOGO.INT", disc.dir / "new.bin"}, stopped).status, 0);
  const std::string journal = disc.image + ".repack-journal";
  ASSERT_TRUE(exists(journal));
  const Bytes halfWritten = readFile(disc.image);

  const RunResult refused = run({tool(), "put", "--patch", disc.patch, disc.image, "DATA/LOGO.INT", disc.dir / "new.bin"});
  EXPECT_EQ(refused.status, 8);
  EXPECT_EQ(refused.out, "error: " + disc.image + ": an interrupted put left its journal " + fs::canonical(journal).string() +
                             "; put --patch makes no patch of a half-written image and leaves it alone; the next repack "
                             "command that is not a dry run or put --patch will roll the put back, or complete it if "
                             "its check had passed\n");
  EXPECT_FALSE(exists(disc.patch));
  EXPECT_TRUE(exists(journal));
  EXPECT_TRUE(readFile(disc.image) == halfWritten);
}

// diff: a patch from the bytes alone, for files of any content.
struct DiffCase {
  const char* name;
  Bytes original, changed;
};

Bytes withChanges(Bytes bytes) {
  for (std::size_t at = 100; at < bytes.size(); at += 700000) bytes[at] ^= 0xff;  // one byte here and there
  for (std::size_t at = 3000000; at < 3000020 && at < bytes.size(); ++at) bytes[at] ^= 0xff;  // a run
  return bytes;
}

class Diff : public testing::TestWithParam<DiffCase> {};

TEST_P(Diff, Xdelta3TurnsTheOriginalIntoTheChangedFile) {
  TempDir dir;
  writeFile(dir / "original", GetParam().original);
  writeFile(dir / "changed", GetParam().changed);
  const RunResult result = run({tool(), "diff", dir / "original", dir / "changed", dir / "patch"});
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(applied(dir, dir / "original", dir / "patch") == GetParam().changed);
  EXPECT_EQ(lines(result.out).size(), 1u);
  const std::string said = dir / "patch" + ": wrote " + std::to_string(fs::file_size(dir / "patch")) + " bytes that turn " +
                           dir / "original" + " into " + dir / "changed" + " (";
  EXPECT_EQ(result.out.rfind(said, 0), 0u) << result.out;
}

const Bytes kTenMib = patternBytes(10 << 20, 30);

// Runs of one byte across chunks and windows, and short ones that are no RUN.
Bytes withRuns(Bytes bytes) {
  std::fill(bytes.begin() + (512 << 10), bytes.begin() + (9 << 20) + 3, 0);
  std::fill(bytes.begin() + (9 << 20) + 1000, bytes.begin() + (9 << 20) + 1040, 0x41);
  std::fill(bytes.begin() + (9 << 20) + 2001, bytes.begin() + (9 << 20) + 2021, 0x42);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Diff,
    testing::Values(DiffCase{"Identical", kTenMib, kTenMib}, DiffCase{"BytesChanged", kTenMib, withChanges(kTenMib)},
                    DiffCase{"ChangedIsLonger", kTenMib, [] {
                               Bytes longer = withChanges(kTenMib);
                               const Bytes tail = patternBytes(5 << 20, 31);
                               longer.insert(longer.end(), tail.begin(), tail.end());
                               return longer;
                             }()},
                    DiffCase{"RunsOfOneByte", kTenMib, withRuns(kTenMib)},
                    DiffCase{"ChangedIsShorter", kTenMib, Bytes(kTenMib.begin(), kTenMib.begin() + (6 << 20) + 5)},
                    DiffCase{"OriginalIsEmpty", {}, patternBytes(5000, 32)},
                    DiffCase{"ChangedIsEmpty", patternBytes(5000, 33), {}}),
    [](const testing::TestParamInfo<DiffCase>& info) { return std::string(info.param.name); });

// Unchanged stretches cost a few bytes per window; changed bytes their size.
TEST(Diff, APatchCostsAboutTheChangedBytes) {
  TempDir dir;
  writeFile(dir / "original", kTenMib);
  writeFile(dir / "changed", withChanges(kTenMib));
  ASSERT_EQ(run({tool(), "diff", dir / "original", dir / "original", dir / "same"}).status, 0);
  EXPECT_LT(fs::file_size(dir / "same"), 100u);
  const RunResult result = run({tool(), "diff", dir / "original", dir / "changed", dir / "patch"});
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find(" (35 new bytes)\n"), std::string::npos) << result.out;  // 15 single bytes and a run of 20
  EXPECT_LT(fs::file_size(dir / "patch"), 500u);
  // A run of one byte is a RUN of a few bytes, whatever its length.
  writeFile(dir / "runs", withRuns(kTenMib));
  ASSERT_EQ(run({tool(), "diff", dir / "original", dir / "runs", dir / "runs-patch"}).status, 0);
  EXPECT_LT(fs::file_size(dir / "runs-patch"), 200u);
}

TEST(Diff, StatusesOfItsFailures) {
  TempDir dir;
  writeFile(dir / "a", patternBytes(100, 34));
  writeFile(dir / "patch", std::string("mine"));
  const RunResult exists = run({tool(), "diff", dir / "a", dir / "a", dir / "patch"});
  EXPECT_EQ(exists.status, 5);
  EXPECT_EQ(exists.out, "error: " + dir / "patch" + ": exists already\n");
  const RunResult missing = run({tool(), "diff", dir / "nope", dir / "a", dir / "new"});
  EXPECT_EQ(missing.status, 3);
  EXPECT_EQ(missing.out, "error: " + dir / "nope" + ": cannot open: no such file or directory\n");
  EXPECT_EQ(run({tool(), "diff", dir / "a", dir.path(), dir / "new"}).status, 3);
  const RunResult noFolder = run({tool(), "diff", dir / "a", dir / "a", dir / "no/patch"});
  EXPECT_EQ(noFolder.status, 5);
  EXPECT_EQ(noFolder.out, "error: " + dir / "no/patch" + ": cannot create: cannot open: no such file or directory\n");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a", "patch"}));
}

// A disc that fills up part way (a file size limit here) leaves no half
// patch and no temporary: diff says so with status 1, put --patch with 5.
TEST(PatchFile, AWriteThatFailsLeavesNothing) {
  Disc disc;
  writeFile(disc.dir / "new.bin", patternBytes(300000, 50));
  RunOptions limited;
  limited.fileSizeLimit = 100000;
  const std::vector<std::string> before = namesIn(disc.dir.path());
  const RunResult put = run({tool(), "put", "--patch", disc.patch, disc.image, "DATA/LOGO.INT", disc.dir / "new.bin"}, limited);
  EXPECT_EQ(put.status, 5) << put.out;
  EXPECT_NE(put.out.find("write failed: file too large"), std::string::npos) << put.out;
  const RunResult diff = run({tool(), "diff", disc.image, disc.dir / "new.bin", disc.patch}, limited);
  EXPECT_EQ(diff.status, 1) << diff.out;
  EXPECT_NE(diff.out.find("write failed: file too large"), std::string::npos) << diff.out;
  EXPECT_EQ(namesIn(disc.dir.path()), before);
  EXPECT_TRUE(readFile(disc.image) == disc.original);
}

// A file the image holds changed by hand back to a version that has its
// record's size and time: the byte compare sees it, the quick check does
// not. This is the case --help warns about.
TEST(QuickTreePut, SkipsAChangeThatKeptSizeAndTimeWhichTheDefaultCatches) {
  Disc disc;
  ASSERT_EQ(run({tool(), "extract", disc.image, disc.dir / "out"}).status, 0);
  const std::string edited = disc.dir / "out/DATA/LOGO.INT";
  struct stat before {};
  ASSERT_EQ(::stat(edited.c_str(), &before), 0);
  const Bytes changed = patternBytes(6000, 40);
  writeFile(edited, changed);
  const std::string title = disc.dir / "out/DATA/TITLE.WP2";
  writeFile(title, patternBytes(25, 41));  // a change the quick check sees: its size
  runOk({"touch", "-d", "@" + std::to_string(before.st_mtime), edited, title});

  const RunResult quick = run({tool(), "put", "--quick", disc.image, "--tree", disc.dir / "out"});
  ASSERT_EQ(quick.status, 0) << quick.out;
  EXPECT_EQ(lines(quick.out).back(), disc.image + ": replaced 1 file (25 bytes), left 3 unchanged (3 of them by size and time alone)");
  EXPECT_TRUE(isoinfoExtract(disc.image, "/DATA/LOGO.INT;1", "") == discTree()[0].second) << "the quick check read it";

  const RunResult full = run({tool(), "put", disc.image, "--tree", disc.dir / "out"});
  ASSERT_EQ(full.status, 0) << full.out;
  EXPECT_EQ(lines(full.out).back(), disc.image + ": replaced 1 file (6000 bytes), left 3 unchanged");
  EXPECT_TRUE(isoinfoExtract(disc.image, "/DATA/LOGO.INT;1", "") == changed);
}

}  // namespace
}  // namespace repack::test
