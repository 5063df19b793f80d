// extract: every folder and file of an image under a host folder, with the
// names ls shows, and nothing written outside that folder whatever the
// image's names say.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "disc_fixtures.h"
#include "support.h"

namespace repack::test {
namespace {

namespace fs = std::filesystem;

// Every entry under `root`: relative path -> its bytes ("folder" for a
// folder, "link to X" for a symbolic link).
using Snapshot = std::map<std::string, Bytes>;

Snapshot snapshot(const std::string& root) {
  Snapshot entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    std::string kind;
    if (entry.is_symlink()) {
      kind = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      kind = "folder";
    }
    entries[relative] = kind.empty() ? readFile(entry.path().string()) : Bytes(kind.begin(), kind.end());
  }
  return entries;
}

std::int64_t modifiedTime(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mtime;
}

Bytes text(const std::string& value) { return Bytes(value.begin(), value.end()); }

struct ImageKind {
  std::string name;
  std::vector<std::string> options;  // genisoimage's
  TreeFiles tree;
  TreeFiles expected;  // as extracted: names as ls shows them
};

const std::vector<ImageKind>& imageKinds() {
  // The 3 MB file takes several pieces of the copy; the empty one none.
  const Bytes logo = patternBytes(6000, 1), movie = patternBytes(3'000'000, 2), readme = patternBytes(30, 3);
  const Bytes longName = patternBytes(5000, 4), deep = patternBytes(70, 5);
  static const std::vector<ImageKind> kinds{
      {"RockRidgeAndJoliet", {"-R", "-J"},
       {{"DATA/LOGO.INT", logo}, {"DATA/EMPTY.BIN", {}}, {"MOVIES/INTRO.XTR", movie}, {"README", readme},
        {"Long Name File.bin", longName}, {"a/b/c/d/e/f/g/h/i/deep.bin", deep}},
       {{"DATA/LOGO.INT", logo}, {"DATA/EMPTY.BIN", {}}, {"MOVIES/INTRO.XTR", movie}, {"README", readme},
        {"Long Name File.bin", longName}, {"a/b/c/d/e/f/g/h/i/deep.bin", deep}}},
      {"JolietOnly", {"-J"},
       {{"DATA/LOGO.INT", logo}, {"MOVIES/INTRO.XTR", movie}, {"README", readme}, {"Long Name File.bin", longName}},
       {{"DATA/LOGO.INT", logo}, {"MOVIES/INTRO.XTR", movie}, {"README", readme}, {"Long Name File.bin", longName}}},
      // ISO 9660 names lose ";1" and the '.' that ends a name without extension.
      {"PlainIso9660", {},
       {{"DATA/LOGO.INT", logo}, {"MOVIES/INTRO.XTR", movie}, {"README", readme}, {"long.bin", longName}},
       {{"DATA/LOGO.INT", logo}, {"MOVIES/INTRO.XTR", movie}, {"README", readme}, {"LONG.BIN", longName}}},
      {"UdfBridge", {"-R", "-J", "-udf"},
       {{"DATA/LOGO.INT", logo}, {"MOVIES/INTRO.XTR", movie}, {"Long Name File.bin", longName}},
       {{"DATA/LOGO.INT", logo}, {"MOVIES/INTRO.XTR", movie}, {"Long Name File.bin", longName}}},
  };
  return kinds;
}

std::uint64_t totalBytes(const TreeFiles& files) {
  std::uint64_t bytes = 0;
  for (const auto& [name, data] : files) bytes += data.size();
  return bytes;
}

class Extract : public testing::TestWithParam<ImageKind> {};

TEST_P(Extract, WritesEveryFolderAndFileWithItsNameBytesAndTime) {
  const ImageKind& kind = GetParam();
  TempDir dir;
  makeTree(dir / "tree", kind.tree);
  // Times the records can carry: whole seconds, well in the past.
  for (const auto& [name, bytes] : kind.tree) {
    const std::string path = dir / ("tree/" + name);
    const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000 + static_cast<time_t>(bytes.size()), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  const std::string image = dir / "disc.iso", out = dir / "out";
  genisoimage(image, dir / "tree", kind.options);
  const Bytes before = readFile(image);

  const RunResult result = run({tool(), "extract", image, out});
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, image + ": extracted " + std::to_string(kind.expected.size()) + " files (" +
                            std::to_string(totalBytes(kind.expected)) + " bytes) into " + out + ", skipped 0 entries\n");
  EXPECT_EQ(result.err, "") << "no progress unless asked for or on a terminal";

  std::size_t files = 0;
  for (const auto& entry : snapshot(out)) {
    // Plain names, not structured bindings: a C++17 lambda cannot capture those.
    const std::string& relative = entry.first;
    const Bytes& bytes = entry.second;
    if (bytes == text("folder")) continue;
    ++files;
    const auto expected = std::find_if(kind.expected.begin(), kind.expected.end(),
                                       [&](const auto& file) { return file.first == relative; });
    ASSERT_NE(expected, kind.expected.end()) << "extracted a file the image does not hold: " << relative;
    EXPECT_TRUE(bytes == expected->second) << relative;
    EXPECT_EQ(modifiedTime(out + "/" + relative), 1'000'000'000 + static_cast<std::int64_t>(bytes.size())) << relative;
  }
  EXPECT_EQ(files, kind.expected.size());
  EXPECT_TRUE(readFile(image) == before) << "extract changed the image";
}

INSTANTIATE_TEST_SUITE_P(Images, Extract, testing::ValuesIn(imageKinds()),
                         [](const testing::TestParamInfo<ImageKind>& info) { return info.param.name; });

// Two files become the two sections of one, as ISO level 3 records a file
// over 4 GiB: the first gets the multi-extent flag (9.1.6), the second the
// first's name. B.TXT follows them.
std::string multiExtentImage(const TempDir& dir) {
  makeTree(dir / "tree", {{"A1.BIN", patternBytes(4096, 1)}, {"A2.BIN", patternBytes(100, 2)}, {"B.TXT", patternBytes(10, 3)}});
  const std::string image = dir / "disc.iso";
  genisoimage(image, dir / "tree", {});
  Bytes bytes = readFile(image);
  const std::vector<std::uint64_t> first = findAll(bytes, "A1.BIN;1"), second = findAll(bytes, "A2.BIN;1");
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(second.size(), 1u);
  bytes[first.front() - 33 + 25] |= 0x80;
  bytes[second.front() + 1] = '1';
  writeFile(image, bytes);
  return image;
}

TEST(ExtractSections, JoinsTheSectionsOfAMultiExtentFile) {
  TempDir dir;
  const std::string image = multiExtentImage(dir), out = dir / "out";
  const RunResult result = run({tool(), "extract", image, out});
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, image + ": extracted 2 files (4206 bytes) into " + out + ", skipped 0 entries\n");
  const Bytes joined = xorrisoExtract(image, "/A1.BIN");
  EXPECT_EQ(joined.size(), 4196u);
  EXPECT_TRUE(readFile(out + "/A1.BIN") == joined);
}

// ls shows a multi-extent file once with the size and sectors of all its
// sections, get joins them as xorriso does, and put says that it is the
// put that does not take it.
TEST(ExtractSections, AMultiExtentFileIsOneFileToLsAndGet) {
  TempDir dir;
  const std::string image = multiExtentImage(dir);
  const std::vector<std::string> listed = lines(runOk({tool(), "ls", image}));
  ASSERT_EQ(listed.size(), 2u) << runOk({tool(), "ls", image});
  EXPECT_EQ(listed[0].substr(0, 7), "A1.BIN\t");
  EXPECT_EQ(listed[0].substr(listed[0].find('\t', 7)), "\t4196\t3\t");
  EXPECT_EQ(listed[1].substr(0, 6), "B.TXT\t");
  EXPECT_EQ(lines(runOk({tool(), "ls", "-R", image})).size(), 2u);

  const RunResult got = run({tool(), "get", image, "A1.BIN", dir / "a1"});
  ASSERT_EQ(got.status, 0) << got.out;
  EXPECT_EQ(got.out, image + ": wrote A1.BIN to " + dir / "a1" + " (4196 bytes)\n");
  EXPECT_TRUE(readFile(dir / "a1") == xorrisoExtract(image, "/A1.BIN"));

  const Bytes before = readFile(image);
  writeFile(dir / "host", patternBytes(10, 4));
  const RunResult put = run({tool(), "put", image, "A1.BIN", dir / "host"});
  EXPECT_EQ(put.status, 1);
  EXPECT_EQ(put.out, "error: " + image + ": put does not replace A1.BIN: it is recorded in several extents (a multi-extent "
                     "file), which only get and extract copy out\n");
  EXPECT_TRUE(readFile(image) == before);
}

// The extract, edit, put --tree loop works on an image with a multi-extent
// file: the file is left alone while the tree holds its bytes, by either
// compare, and refused once it is edited.
TEST(ExtractSections, PutTreeLeavesAnUnchangedMultiExtentFileAlone) {
  struct TreeCase {
    std::vector<std::string> options;
    bool editSections;
  };
  for (const TreeCase& treeCase : {TreeCase{{}, false}, TreeCase{{"--quick"}, false}, TreeCase{{}, true}}) {
    TempDir dir;
    const std::string image = multiExtentImage(dir), tree = dir / "out";
    runOk({tool(), "extract", image, tree});
    writeFile(tree + "/B.TXT", patternBytes(10, 9));
    if (treeCase.editSections) writeFile(tree + "/A1.BIN", patternBytes(4196, 8));
    const Bytes before = readFile(image);
    std::vector<std::string> put{tool(), "put"};
    put.insert(put.end(), treeCase.options.begin(), treeCase.options.end());
    put.insert(put.end(), {image, "--tree", tree});
    const RunResult result = run(put);
    if (treeCase.editSections) {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "error: " + image + ": put does not replace A1.BIN: it is recorded in several extents (a "
                            "multi-extent file), which only get and extract copy out\n");
      EXPECT_TRUE(readFile(image) == before);
      continue;
    }
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("replaced 1 file (10 bytes), left 1 unchanged"), std::string::npos) << result.out;
    EXPECT_TRUE(xorrisoExtract(image, "/B.TXT") == patternBytes(10, 9));
    EXPECT_TRUE(xorrisoExtract(image, "/A1.BIN") == readFile(tree + "/A1.BIN"));
  }
}

struct RefusedTarget {
  std::string name;
  std::function<std::string(const TempDir&)> prepare;  // makes the target, returns its path
  std::function<std::string(const std::string&)> error;
};

TEST(ExtractTarget, MustBeMissingOrEmptyAndIsLeftAsItWas) {
  TempDir dir;
  makeTree(dir / "tree", {{"DATA/LOGO.INT", patternBytes(6000, 1)}});
  const std::string image = dir / "disc.iso";
  genisoimage(image, dir / "tree", {"-R"});
  const std::vector<RefusedTarget> cases{
      {"NotEmpty",
       [](const TempDir& d) {
         writeFile(d / "full/kept.txt", "kept");
         return d / "full";
       },
       [](const std::string& target) { return "error: " + target + ": is not an empty folder\n"; }},
      {"AFile",
       [](const TempDir& d) {
         writeFile(d / "file.txt", "kept");
         return d / "file.txt";
       },
       [](const std::string& target) { return "error: " + target + ": cannot open: not a directory\n"; }},
      // Even one that leads to an empty folder: its files would land there.
      {"ALinkToAnEmptyFolder",
       [](const TempDir& d) {
         fs::create_directory(d / "empty");
         fs::create_directory_symlink("empty", d / "link");
         return d / "link";
       },
       [](const std::string& target) { return "error: " + target + ": is a symbolic link, not a folder\n"; }},
      {"ALinkNamedWithASlash",
       [](const TempDir& d) {
         fs::create_directory(d / "empty");
         fs::create_directory_symlink(d / "empty", d / "link");
         return d / "link/";
       },
       [](const std::string& target) { return "error: " + target + ": is a symbolic link, not a folder\n"; }},
      {"ParentMissing", [](const TempDir& d) { return d / "missing/out"; },
       [](const std::string& target) {
         return "error: " + target + ": cannot make the folder: no such file or directory\n";
       }},
  };
  for (const RefusedTarget& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const std::string target = c.prepare(work);
    const Snapshot before = snapshot(work.path());
    const RunResult result = run({tool(), "extract", image, target});
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(result.out, c.error(target));
    EXPECT_EQ(snapshot(work.path()), before);
  }

  // An empty folder that is there already is used.
  TempDir work;
  fs::create_directory(work / "empty");
  EXPECT_EQ(run({tool(), "extract", image, work / "empty"}).status, 0);
  EXPECT_TRUE(readFile(work / "empty/DATA/LOGO.INT") == patternBytes(6000, 1));
}

TEST(ExtractTarget, AWriteThatFailsLeavesNoPartOfItsFile) {
  TempDir dir;
  makeTree(dir / "tree", {{"A.BIN", patternBytes(100, 1)}, {"B.BIN", patternBytes(3'000'000, 2)}});
  const std::string image = dir / "disc.iso", out = dir / "out";
  genisoimage(image, dir / "tree", {});
  RunOptions limited;
  limited.fileSizeLimit = 1'000'000;
  const RunResult result = run({tool(), "extract", image, out}, limited);
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.out, "error: " + out + "/B.BIN: write failed: file too large\n");
  EXPECT_TRUE(readFile(out + "/A.BIN") == patternBytes(100, 1));
  EXPECT_FALSE(exists(out + "/B.BIN"));
}

TEST(ExtractSkips, LinksDevicesAndNamesThatDifferOnlyInCaseEachWithOneLine) {
  TempDir dir;
  makeTree(dir / "tree", {{"README.TXT", text("upper")}, {"readme.txt", text("lower")}, {"DATA/KEPT.BIN", text("kept")}});
  fs::create_symlink("/etc/passwd", dir / "tree/link");
  ASSERT_EQ(::mkfifo((dir / "tree/pipe").c_str(), 0644), 0);
  const std::string image = dir / "disc.iso", out = dir / "out";
  genisoimage(image, dir / "tree", {"-R"});

  const RunResult result = run({tool(), "extract", image, out});
  EXPECT_EQ(result.status, 9);
  EXPECT_EQ(lines(result.out), (std::vector<std::string>{
                                   "warning: " + image + ": /link not extracted: it is a symbolic link",
                                   "warning: " + image + ": /pipe not extracted: it is a device, FIFO or socket",
                                   "warning: " + image + ": /readme.txt not extracted: its name differs from README.TXT only in letter case",
                                   image + ": extracted 2 files (9 bytes) into " + out + ", skipped 3 entries"}));
  EXPECT_EQ(snapshot(out), (Snapshot{{"DATA", text("folder")}, {"DATA/KEPT.BIN", text("kept")}, {"README.TXT", text("upper")}}));
}

// A newline in a folder's Rock Ridge name, and in the target folder's
// name: the warning about an entry inside that folder and the sum each
// stay one line.
TEST(ExtractSkips, AnEntryInAFolderWhoseNameHoldsANewlineWithOneLine) {
  TempDir dir;
  makeTree(dir / "tree", {{"new\nfolder/kept.txt", text("kept")}});
  fs::create_symlink("kept.txt", dir / "tree/new\nfolder/link");
  const std::string image = dir / "disc.iso", out = dir / "out\nput";
  genisoimage(image, dir / "tree", {"-R"});

  const RunResult result = run({tool(), "extract", image, out});
  EXPECT_EQ(result.status, 9);
  EXPECT_EQ(lines(result.out), (std::vector<std::string>{
                                   "warning: " + image + ": /new\\x0afolder/link not extracted: it is a symbolic link",
                                   image + ": extracted 1 file (4 bytes) into " + (dir / "out\\x0aput") + ", skipped 1 entry"}));
  EXPECT_EQ(snapshot(out), (Snapshot{{"new\nfolder", text("folder")}, {"new\nfolder/kept.txt", text("kept")}}));
}

// Three versions of one name, as pycdlib writes them: the host gets the
// highest under the plain name, and each lower version is one line.
TEST(ExtractSkips, LowerVersionsOfANameAndWritesTheHighestUnderThePlainName) {
  TempDir dir;
  for (const char* version : {"1", "2", "3"}) writeFile(dir / version, text(std::string("version ") + version));
  const std::string image = dir / "disc.iso", out = dir / "out";
  pycdlib("iso = pycdlib.PyCdlib()\n"
          "iso.new(interchange_level=1)\n"
          "iso.add_directory('/DIR')\n"
          "for version in ('2', '3', '1'):\n"
          "    iso.add_file(sys.argv[2] + '/' + version, '/DIR/FILE.DAT;' + version)\n"
          "iso.add_file(sys.argv[2] + '/1', '/ONE.DAT;1')\n"
          "iso.write(sys.argv[1])\n",
          {image, dir.path()});

  const RunResult result = run({tool(), "extract", image, out});
  EXPECT_EQ(result.status, 9);
  EXPECT_EQ(lines(result.out),
            (std::vector<std::string>{
                "warning: " + image + ": /DIR/FILE.DAT;1 not extracted: FILE.DAT;3 is the highest version, which takes the name FILE.DAT",
                "warning: " + image + ": /DIR/FILE.DAT;2 not extracted: FILE.DAT;3 is the highest version, which takes the name FILE.DAT",
                image + ": extracted 2 files (18 bytes) into " + out + ", skipped 2 entries"}));
  EXPECT_EQ(snapshot(out), (Snapshot{{"DIR", text("folder")}, {"DIR/FILE.DAT", text("version 3")}, {"ONE.DAT", text("version 1")}}));
}

// Names an image may carry that must not lead out of the target folder.
// The image is made with harmless names of the same length, then patched.
struct HostileName {
  std::string placeholder;  // as the tree names it
  std::string name;         // as the image then says
  std::string shown;        // in the warning line, below the root
  std::string reason;
};

Bytes ucs2(const std::string& ascii) {
  Bytes out;
  for (char c : ascii) out.insert(out.end(), {0, static_cast<std::uint8_t>(c)});
  return out;
}

// Replaces the recorded forms of a name: its Rock Ridge NM entry, or its
// Joliet file identifier (and a folder's Joliet path table records).
void rename(Bytes& image, const std::string& placeholder, const std::string& name, bool joliet) {
  Bytes from, to;
  if (joliet) {
    from = ucs2(placeholder);
    to = ucs2(name);
  } else {
    const std::string entry = std::string("NM") + static_cast<char>(5 + placeholder.size()) + '\1' + '\0';
    from = text(entry + placeholder);
    to = text(entry + name);
  }
  const std::vector<std::uint64_t> found = findAll(image, from);
  ASSERT_FALSE(found.empty()) << placeholder;
  ASSERT_TRUE(joliet || found.size() == 1) << placeholder;
  for (std::uint64_t at : found) std::copy(to.begin(), to.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

struct HostileImage {
  std::string name;
  std::vector<std::string> options;
  bool joliet;
};

class ExtractHostileNames : public testing::TestWithParam<HostileImage> {};

TEST_P(ExtractHostileNames, WriteNothingOutsideTheTargetFolder) {
  const HostileImage& kind = GetParam();
  TempDir dir;
  // The target sits two folders down, so that a name climbing out of it
  // would still land where the snapshot sees it.
  const std::string work = dir / "work", out = dir / "work/in/out";
  const std::string absolute = dir / "work/absolute";
  const std::vector<HostileName> names{
      {"dd", "..", "/..", "its name \"..\" names a folder itself"},
      {"aqqqqqqqx", "a/../../x", "/a/../../x", "its name holds a '/' or '\\'"},
      {"b" + std::string(absolute.size() - 1, 'q'), absolute, "/" + absolute, "its name holds a '/' or '\\'"},
      {"nulqname", std::string("nul\0name", 8), "/nul\\x00name", "its name holds a NUL byte"},
      {"backqslash", "back\\slash", "/back\\slash", "its name holds a '/' or '\\'"},
  };
  TreeFiles tree{{"KEPT.BIN", text("kept")}};
  // ".." is a folder, as the way out an extractor would take with it.
  tree.push_back({names[0].placeholder + "/x", text("escaped")});
  for (std::size_t i = 1; i < names.size(); ++i) tree.push_back({names[i].placeholder, text("escaped")});
  makeTree(dir / "tree", tree);
  const std::string image = dir / "disc.iso";
  genisoimage(image, dir / "tree", kind.options);
  Bytes bytes = readFile(image);
  for (const HostileName& hostile : names) rename(bytes, hostile.placeholder, hostile.name, kind.joliet);
  writeFile(image, bytes);
  fs::create_directories(dir / "work/in");
  const Snapshot before = snapshot(work);

  const RunResult result = run({tool(), "extract", image, out});
  EXPECT_EQ(result.status, 9) << result.out;
  std::vector<std::string> expected;
  for (const HostileName& hostile : names) {
    // Joliet shows names as ls does: without a trailing '.'.
    const std::string shown = kind.joliet && hostile.name == ".." ? "/." : hostile.shown;
    const std::string reason = kind.joliet && hostile.name == ".." ? "its name \".\" names a folder itself" : hostile.reason;
    expected.push_back("warning: " + image + ": " + shown + " not extracted: " + reason);
  }
  expected.push_back(image + ": extracted 1 file (4 bytes) into " + out + ", skipped 5 entries");
  std::vector<std::string> printed = lines(result.out);
  std::sort(printed.begin(), printed.end() - 1);
  std::sort(expected.begin(), expected.end() - 1);
  EXPECT_EQ(printed, expected);

  Snapshot after = snapshot(work);
  EXPECT_EQ(after.erase("in/out"), 1u);
  EXPECT_EQ(after.erase("in/out/KEPT.BIN"), 1u);
  EXPECT_EQ(after, before) << "something changed outside the target folder";
  EXPECT_TRUE(readFile(out + "/KEPT.BIN") == text("kept"));
}

INSTANTIATE_TEST_SUITE_P(Trees, ExtractHostileNames,
                         testing::Values(HostileImage{"RockRidge", {"-R", "-J"}, false},
                                         HostileImage{"Joliet", {"-J"}, true}),
                         [](const testing::TestParamInfo<HostileImage>& info) { return info.param.name; });

TEST(ExtractSkips, TheVideoOfAVideoCdAndExtractsItsFiles) {
  TempDir dir;
  writeFile(dir / "extra.dat", text("extra"));
  const std::string bin = fixtures::buildVideoCd(dir.path(), dir / "extra.dat", "EXTRA.DAT");
  const std::string out = dir / "out";
  const RunResult result = run({tool(), "extract", bin, out});
  EXPECT_EQ(result.status, 9);
  const std::vector<std::string> printed = lines(result.out);
  ASSERT_FALSE(printed.empty());
  const std::string video = "warning: " + bin + ": /MPEGAV/AVSEQ01.DAT not extracted: raw sector ";
  EXPECT_EQ(std::count_if(printed.begin(), printed.end(), [&](const std::string& line) { return line.rfind(video, 0) == 0; }), 1)
      << result.out;
  EXPECT_NE(result.out.find(" is Mode 2 Form 2 (audio or video), not file system data; extract --raw writes such files as raw sectors\n"), std::string::npos) << result.out;
  EXPECT_NE(printed.back().find(", skipped 1 entry"), std::string::npos) << result.out;
  EXPECT_TRUE(readFile(out + "/EXTRA.DAT") == text("extra"));
  EXPECT_FALSE(exists(out + "/MPEGAV/AVSEQ01.DAT"));
  EXPECT_TRUE(exists(out + "/VCD/INFO.VCD"));
}

}  // namespace
// Directories nested deeper than a small stack reaches by recursion (an
// image may nest them as deep as it likes): ls -R and extract walk them all.
TEST(DeepTree, IsListedAndExtractedWhateverTheStackSize) {
  TempDir dir;
  const std::string image = dir / "deep.iso";
  constexpr int kDepth = 900;  // under the 1024 open files most systems allow, one per folder on the way down
  std::string deepest;
  for (int i = 0; i < kDepth; ++i) deepest += "/a";
  runOk({"xorriso", "-report_about", "FAILURE", "-outdev", image, "-mkdir", deepest, "--", "-commit"});
  // A 64 KiB stack, where recursion gave out after about 500 levels.
  const auto smallStack = [](std::vector<std::string> command) {
    command.insert(command.begin(), {"sh", "-c", "ulimit -s 64 && exec \"$@\"", "sh", tool()});
    return run(command);
  };

  const RunResult listed = smallStack({"ls", "-R", image});
  ASSERT_EQ(listed.status, 0) << listed.out.substr(0, 200);
  const std::vector<std::string> listing = lines(listed.out);
  ASSERT_EQ(listing.size(), std::size_t{kDepth});
  EXPECT_EQ(listing.front().rfind("/a/\t", 0), 0u) << listing.front();
  EXPECT_EQ(listing.back().rfind(deepest + "/\t", 0), 0u) << listing.back().substr(0, 200);

  const RunResult extracted = smallStack({"extract", image, dir / "out"});
  ASSERT_EQ(extracted.status, 0) << extracted.out;
  EXPECT_EQ(extracted.out, image + ": extracted 0 files (0 bytes) into " + (dir / "out") + ", skipped 0 entries\n");
  EXPECT_TRUE(fs::is_directory(dir / "out" + deepest));
}

}  // namespace repack::test
