// The command line as users meet it: help, version, bad command lines, ls,
// get, and the ways a path inside the image may be typed.
#include <gtest/gtest.h>

#include <algorithm>

#include "disc_fixtures.h"
#include "support.h"

namespace repack::test {
namespace {

const std::string kUsage =
    "usage: repack put [--dry-run | --patch PATCHFILE [--patch-format ppf|xdelta]] [--no-relocate] [--raw] [--shift-tracks] IMAGE PATH HOSTFILE [PATH HOSTFILE]... | "
    "repack put [--dry-run | --patch PATCHFILE [--patch-format ppf|xdelta]] [--no-relocate] [--shift-tracks] [--quick] IMAGE --tree DIR | "
    "repack apply [--dry-run] [--keep-sectors] [--undo-patch UNDOFILE] IMAGE PATCHFILE | repack apply --undo IMAGE PATCHFILE | "
    "repack diff [--patch-format ppf|xdelta] ORIGINAL CHANGED PATCHFILE | repack ls [-R] IMAGE [DIR] | "
    "repack get [--raw] IMAGE PATH OUTFILE | repack extract [--raw] IMAGE DIR | repack --help | repack --version";

TEST(CommandLine, HelpAndVersionPrintToStandardOutputAndSucceed) {
  const RunResult help = run({tool(), "--help"});
  EXPECT_EQ(help.status, 0);
  const std::vector<std::string> helpLines = lines(help.out);
  ASSERT_GT(helpLines.size(), 2u);
  EXPECT_EQ(helpLines[1], kUsage);
  // Every status the tool exits with is told; the help's lines run on
  // with two spaces of indent.
  std::string joined = help.out;
  for (std::size_t at = joined.find("\n  "); at != std::string::npos; at = joined.find("\n  ", at)) joined.replace(at, 3, " ");
  for (const char* status : {"exit status: 0 success", ", 1 other failure", ", 2 bad command line", ", 3 image unreadable",
                             ", 4 path not found", ", 5 host file unreadable", ", 6 does not fit",
                             ", 7 write failed or put interrupted", ", 8 journal damaged", ", 9 extract skipped",
                             ", 10 apply: the patch is for another image"}) {
    EXPECT_NE(joined.find(status), std::string::npos) << status;
  }
  EXPECT_EQ(help.out.back(), '\n');

  const RunResult version = run({tool(), "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("repack ", 0), 0u);
  EXPECT_EQ(lines(version.out).size(), 1u);
}

struct BadLine {
  std::vector<std::string> args;
  std::string error;
};

TEST(CommandLine, BadCommandLinesGiveStatusTwoTheReasonAndTheUsage) {
  const std::vector<BadLine> cases{
      {{}, "no command given"},
      {{"put", "a.iso", "X"}, "put needs IMAGE PATH HOSTFILE [PATH HOSTFILE]..."},
      {{"put", "a.iso", "X", "x", "Y"}, "put needs IMAGE PATH HOSTFILE [PATH HOSTFILE]..."},
      {{"put", "a.iso", "--tree", "dir", "X", "x"}, "put --tree needs IMAGE and no PATH HOSTFILE"},
      {{"put", "a.iso", "--tree"}, "--tree needs a folder"},
      {{"get", "--tree", "dir", "a.iso", "X", "out"}, "--tree goes with put only"},
      {{"get", "a.iso", "X", "out", "more"}, "get needs IMAGE PATH OUTFILE"},
      {{"ls"}, "ls needs IMAGE and optionally DIR"},
      {{"frob", "a.iso"}, "unknown command frob"},
      {{"put", "--force", "a.iso", "X", "h"}, "unknown option --force"},
      {{"ls", "--dry-run", "a.iso"}, "--dry-run goes with put and apply only"},
      {{"get", "-R", "a.iso", "X", "out"}, "-R goes with ls only"},
      {{"ls", "-R"}, "ls needs IMAGE and optionally DIR"},
      {{"extract", "a.iso"}, "extract needs IMAGE DIR"},
      {{"extract", "--no-relocate", "a.iso", "out"}, "--no-relocate goes with put only"},
      {{"apply", "a.iso"}, "apply needs IMAGE PATCHFILE"},
      {{"put", "--keep-sectors", "a.iso", "X", "h"}, "--keep-sectors, --undo and --undo-patch go with apply only"},
      {{"apply", "--undo", "--dry-run", "a.iso", "p"}, "--undo goes with no other option"},
      {{"apply", "--dry-run", "--undo-patch", "u", "a.iso", "p"}, "--undo-patch and --dry-run do not go together"},
      {{"apply", "a.iso", "p", "--undo-patch"}, "--undo-patch needs a file"},
      {{"put", "a.iso", "X", "h", "--patch"}, "--patch needs a file"},
      {{"diff", "--patch", "p", "a.iso", "b.iso", "c"}, "--patch goes with put only"},
      {{"put", "--dry-run", "--patch", "p", "a.iso", "X", "h"}, "--patch and --dry-run do not go together"},
      {{"put", "--quick", "a.iso", "X", "h"}, "--quick goes with put --tree only"},
      {{"put", "--raw", "a.bin", "--tree", "dir"},
       "--raw goes with PATH HOSTFILE pairs, not with --tree, which takes the files ls marks form2 as raw sectors by itself"},
      {{"diff", "a.iso", "b.iso"}, "diff needs ORIGINAL CHANGED PATCHFILE"},
  };
  for (const BadLine& c : cases) {
    std::vector<std::string> argv{tool()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult result = run(argv);
    EXPECT_EQ(result.status, 2) << c.error;
    EXPECT_EQ(result.out, "error: " + c.error + "\n" + kUsage + "\n");
  }
}

const TreeFiles& cliTree() {
  static const TreeFiles files{{"DATA/LOGO.INT", patternBytes(6000, 1)},
                               {"DATA/TITLE.WP2", patternBytes(20, 2)},
                               {"README", patternBytes(30, 3)},
                               {"Long Name File.bin", patternBytes(50, 4)},
                               {"a/b/c/d/e/f/g/h/i/deep.bin", patternBytes(70, 5)},
                               // A Rock Ridge name too long for its record continues in a CE area.
                               {"DATA/" + std::string(200, 'n') + ".bin", patternBytes(90, 6)}};
  return files;
}

struct Disc : fixtures::Disc {
  explicit Disc(const std::vector<std::string>& options) : fixtures::Disc(cliTree(), options) {}
};

TEST(CommandLine, LsListsNameLbaSizeAndSectorsOfEachEntry) {
  Disc disc({"-R", "-J"});
  const RunResult root = run({tool(), "ls", disc.image});
  ASSERT_EQ(root.status, 0) << root.out;
  EXPECT_EQ(lines(root.out),
            (std::vector<std::string>{
                "a/\t" + std::to_string(lbaOf(disc.image, "a")) + "\t2048\t1\t",
                "DATA/\t" + std::to_string(lbaOf(disc.image, "DATA")) + "\t2048\t1\t",
                "Long Name File.bin\t" + std::to_string(lbaOf(disc.image, "Long Name File.bin")) + "\t50\t1\t",
                "README\t" + std::to_string(lbaOf(disc.image, "README")) + "\t30\t1\t",
                "rr_moved/\t" + std::to_string(lbaOf(disc.image, "rr_moved")) + "\t2048\t1\t"}));
  const RunResult data = run({tool(), "ls", disc.image, "data"});
  ASSERT_EQ(data.status, 0) << data.out;
  // In the order on disc, which sorts by ISO 9660 name (NNNNNNNN.BIN before TITLE.WP2).
  const std::string longName = std::string(200, 'n') + ".bin";
  EXPECT_EQ(lines(data.out), (std::vector<std::string>{"LOGO.INT\t" + std::to_string(lbaOf(disc.image, "LOGO.INT")) + "\t6000\t3\t",
                                                       longName + "\t" + std::to_string(lbaOf(disc.image, longName)) + "\t90\t1\t",
                                                       "TITLE.WP2\t" + std::to_string(lbaOf(disc.image, "TITLE.WP2")) + "\t20\t1\t"}));
  const RunResult file = run({tool(), "ls", disc.image, "DATA/LOGO.INT"});
  EXPECT_EQ(file.status, 4);
  EXPECT_EQ(file.out, "error: " + disc.image + ": DATA/LOGO.INT is not a directory\n");
}

TEST(CommandLine, LsShowsJolietNamesWhenThereAreNoRockRidgeNames) {
  Disc disc({"-J"});
  const RunResult data = run({tool(), "ls", disc.image, "/data/"});
  ASSERT_EQ(data.status, 0) << data.out;
  const std::vector<std::string> listed = lines(data.out);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], "LOGO.INT\t" + std::to_string(lbaOf(disc.image, "LOGO.INT;1")) + "\t6000\t3\t");
  EXPECT_EQ(listed[2].rfind(std::string(60, 'n'), 0), 0u) << "Joliet keeps the first 64 characters: " << listed[2];
  const RunResult root = run({tool(), "ls", disc.image});
  EXPECT_NE(root.out.find("\nLong Name File.bin\t"), std::string::npos) << root.out;
}

std::string entry(const std::string& image, const std::string& path, const std::string& lbaName, std::uint64_t size) {
  const bool directory = path.back() == '/';
  const std::uint64_t sectors = directory ? 1 : (size + 2047) / 2048;
  return path + "\t" + std::to_string(lbaOf(image, lbaName)) + "\t" + std::to_string(directory ? 2048 : size) + "\t" +
         std::to_string(sectors) + "\t";
}

TEST(CommandLine, LsRecursiveListsEveryEntryBelowTheDirectoryByFullPath) {
  Disc disc({"-R", "-J"});
  const std::string longName = std::string(200, 'n') + ".bin";
  const RunResult data = run({tool(), "ls", "-R", disc.image, "data"});
  ASSERT_EQ(data.status, 0) << data.out;
  EXPECT_EQ(lines(data.out), (std::vector<std::string>{entry(disc.image, "/DATA/LOGO.INT", "LOGO.INT", 6000),
                                                       entry(disc.image, "/DATA/" + longName, longName, 90),
                                                       entry(disc.image, "/DATA/TITLE.WP2", "TITLE.WP2", 20)}));

  // Each directory comes before its contents; the deep directory that
  // genisoimage moved into rr_moved shows at its real path.
  const RunResult all = run({tool(), "ls", "-R", disc.image});
  ASSERT_EQ(all.status, 0) << all.out;
  const std::vector<std::string> listed = lines(all.out);
  std::vector<std::string> expected{"/a/"};
  std::string dir = "/a/";
  for (char name = 'b'; name <= 'i'; ++name) {
    dir += std::string(1, name) + "/";
    expected.push_back(entry(disc.image, dir, std::string(1, name), 0));
  }
  expected.front() = entry(disc.image, "/a/", "a", 0);
  expected.push_back(entry(disc.image, dir + "deep.bin", "deep.bin", 70));
  ASSERT_GE(listed.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
  EXPECT_EQ(listed[expected.size()], entry(disc.image, "/DATA/", "DATA", 0));
  EXPECT_EQ(listed.size(), expected.size() + 1 + 3 + 2 + 1) << all.out;  // DATA and its 3, 2 root files, rr_moved
  EXPECT_EQ(listed.back(), entry(disc.image, "/rr_moved/", "rr_moved", 0));

  const RunResult file = run({tool(), "ls", "-R", disc.image, "README"});
  EXPECT_EQ(file.status, 4);
  EXPECT_EQ(file.out, "error: " + disc.image + ": README is not a directory\n");
}

TEST(CommandLine, LsRecursiveShowsJolietPathsWhenThereAreNoRockRidgeNames) {
  Disc disc({"-J"});
  const RunResult all = run({tool(), "ls", "-R", disc.image});
  ASSERT_EQ(all.status, 0) << all.out;
  const std::vector<std::string> listed = lines(all.out);
  EXPECT_NE(std::find(listed.begin(), listed.end(), entry(disc.image, "/Long Name File.bin", "LONG_NAM.BIN;1", 50)),
            listed.end()) << all.out;
  EXPECT_NE(std::find(listed.begin(), listed.end(), entry(disc.image, "/DATA/TITLE.WP2", "TITLE.WP2;1", 20)),
            listed.end()) << all.out;
  EXPECT_NE(all.out.find("\n/DATA/" + std::string(60, 'n')), std::string::npos) << all.out;
}

struct TypedPath {
  std::vector<std::string> options;  // genisoimage's
  std::string typed;
  std::string file;  // in the tree
};

// Names come from strangers' images (and from folders extract made of
// them): a newline or a tab in one must not split a line of the tool's
// output, which the window and scripts read a line at a time.
TEST(CommandLine, NamesWithControlCharactersStayOnOneLine) {
  TempDir dir;
  const std::string image = dir / "names.iso";
  makeTree(dir / "tree", {{"new\nline.txt", patternBytes(1, 1)}, {"tab\there.txt", patternBytes(1, 2)}});
  genisoimage(image, dir / "tree", {"-R"});
  const RunResult listed = run({tool(), "ls", "-R", image});
  ASSERT_EQ(listed.status, 0) << listed.out;
  const std::vector<std::string> entries = lines(listed.out);
  ASSERT_EQ(entries.size(), 2u) << listed.out;
  EXPECT_EQ(entries[0].rfind("/new\\x0aline.txt\t", 0), 0u) << entries[0];
  EXPECT_EQ(entries[1].rfind("/tab\\x09here.txt\t", 0), 0u) << entries[1];

  // A copy out, by a typed path and to an output that hold them.
  const RunResult got = run({tool(), "get", image, "new\nline.txt", dir / "out\tput"});
  ASSERT_EQ(got.status, 0) << got.out;
  EXPECT_EQ(got.out, image + ": wrote new\\x0aline.txt to " + (dir / "out\\x09put") + " (1 bytes)\n");

  // A put of a moved file through --tree: the move, the file and the sum.
  writeFile(dir / "tree/new\nline.txt", patternBytes(5000, 3));
  const RunResult put = run({tool(), "put", image, "--tree", dir / "tree"});
  ASSERT_EQ(put.status, 0) << put.out;
  const std::vector<std::string> said = lines(put.out);
  ASSERT_EQ(said.size(), 3u) << put.out;
  EXPECT_EQ(said[0].rfind("warning: " + image + ": /new\\x0aline.txt moves from LBA ", 0), 0u) << said[0];
  EXPECT_EQ(said[1], image + ": replaced new\\x0aline.txt with " + (dir / "tree/new\\x0aline.txt") + " (5000 bytes)");

  // A failure that names one.
  makeTree(dir / "stray", {{"not\nthere", patternBytes(1, 4)}});
  const RunResult refused = run({tool(), "put", image, "--tree", dir / "stray"});
  EXPECT_EQ(refused.status, 4);
  EXPECT_EQ(refused.out, "error: " + image + ": not\\x0athere not found\n");
}

// A name may also hold what a terminal obeys beyond C0 (U+009B is CSI to
// some), bytes that are no UTF-8, or a backslash and "x" that would read
// as an escape: each prints so that it reads back as exactly that name.
TEST(CommandLine, NamesATerminalCouldMisreadPrintUnambiguously) {
  TempDir dir;
  const std::string image = dir / "names.iso";
  const std::string csi = "csi\xC2\x9B" "2J", notUtf8 = "raw\xFF", escapeLike = "new\\x0aline";
  makeTree(dir / "tree", {{csi, patternBytes(1, 1)}, {notUtf8, patternBytes(1, 2)}, {escapeLike, patternBytes(1, 3)}});
  genisoimage(image, dir / "tree", {"-R"});
  const RunResult listed = run({tool(), "ls", "-R", image});
  ASSERT_EQ(listed.status, 0) << listed.out;
  const std::vector<std::string> entries = lines(listed.out);
  ASSERT_EQ(entries.size(), 3u) << listed.out;
  EXPECT_EQ(entries[0].rfind("/csi\\xc2\\x9b2J\t", 0), 0u) << entries[0];
  EXPECT_EQ(entries[1].rfind("/new\\x5cx0aline\t", 0), 0u) << entries[1];
  EXPECT_EQ(entries[2].rfind("/raw\\xff\t", 0), 0u) << entries[2];

  // A backslash in a typed PATH separates names; in a host path it is a
  // name's own.
  const RunResult got = run({tool(), "get", image, csi, dir / escapeLike});
  ASSERT_EQ(got.status, 0) << got.out;
  EXPECT_EQ(got.out, image + ": wrote csi\\xc2\\x9b2J to " + (dir / "new\\x5cx0aline") + " (1 bytes)\n");
  const RunResult missing = run({tool(), "get", image, "gone\xC2\x9B\xFF", dir / "out"});
  EXPECT_EQ(missing.status, 4);
  EXPECT_EQ(missing.out, "error: " + image + ": gone\\xc2\\x9b\\xff not found\n");
}

TEST(CommandLine, GetFindsAPathHoweverUsersTypeIt) {
  const std::vector<std::string> rockJoliet{"-R", "-J"}, jolietOnly{"-J"}, plain{};
  const std::vector<TypedPath> cases{
      {rockJoliet, "DATA/LOGO.INT", "DATA/LOGO.INT"},
      {rockJoliet, "/data/logo.int", "DATA/LOGO.INT"},
      {rockJoliet, "\\DATA\\TITLE.WP2", "DATA/TITLE.WP2"},
      {rockJoliet, "DATA//LOGO.INT;1", "DATA/LOGO.INT"},
      {rockJoliet, "Long Name File.bin", "Long Name File.bin"},
      {rockJoliet, "DATA/" + std::string(200, 'N') + ".BIN", "DATA/" + std::string(200, 'n') + ".bin"},
      {rockJoliet, "A/B/C/D/E/F/G/H/I/DEEP.BIN", "a/b/c/d/e/f/g/h/i/deep.bin"},
      {jolietOnly, "long name file.bin", "Long Name File.bin"},
      {jolietOnly, "/Data/Title.wp2", "DATA/TITLE.WP2"},
      {plain, "README", "README"},
      {plain, "readme.", "README"},
      {plain, "/README.;1", "README"},
      {plain, "DATA/logo.int", "DATA/LOGO.INT"},
  };
  for (const TypedPath& c : cases) {
    SCOPED_TRACE(c.typed);
    Disc disc(c.options);
    const std::string out = disc.dir / "out.bin";
    const RunResult result = run({tool(), "get", disc.image, c.typed, out});
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.out, disc.image + ": wrote " + c.typed + " to " + out + " (" + std::to_string(disc.content(c.file).size()) + " bytes)\n");
    EXPECT_TRUE(readFile(out) == disc.content(c.file));
  }
}

// FILE.DAT;1 and FILE.DAT;2 beside DIR/A.TXT;1, as pycdlib writes them.
struct VersionsDisc {
  VersionsDisc() {
    writeFile(dir / "first", first);
    writeFile(dir / "second", second);
    pycdlib("iso = pycdlib.PyCdlib()\n"
            "iso.new(interchange_level=1)\n"
            "iso.add_file(sys.argv[2], '/FILE.DAT;1')\n"
            "iso.add_file(sys.argv[3], '/FILE.DAT;2')\n"
            "iso.add_directory('/DIR')\n"
            "iso.add_file(sys.argv[2], '/DIR/A.TXT;1')\n"
            "iso.write(sys.argv[1])\n",
            {image, dir / "first", dir / "second"});
  }
  TempDir dir;
  std::string image = dir / "versions.iso";
  Bytes first = patternBytes(100, 1), second = patternBytes(200, 2);
};

// Each listing line without its LBA: name, size, sectors.
std::vector<std::string> withoutLbas(const std::string& out) {
  std::vector<std::string> entries;
  for (const std::string& line : lines(out)) {
    const auto tab = line.find('\t');
    entries.push_back(line.substr(0, tab) + line.substr(line.find('\t', tab + 1)));
  }
  return entries;
}

// Versions of one name are listed apart; a name typed with its version
// picks that version, a bare name the highest, as ISO 9660 readers take it.
TEST(CommandLine, VersionsOfOneNameAreListedApartAndPickedByVersion) {
  const VersionsDisc disc;
  const RunResult listed = run({tool(), "ls", disc.image});
  ASSERT_EQ(listed.status, 0) << listed.out;
  EXPECT_EQ(withoutLbas(listed.out), (std::vector<std::string>{"DIR/\t2048\t1\t", "FILE.DAT;1\t100\t1\t", "FILE.DAT;2\t200\t1\t"}));
  const RunResult all = run({tool(), "ls", "-R", disc.image});
  ASSERT_EQ(all.status, 0) << all.out;
  EXPECT_EQ(withoutLbas(all.out), (std::vector<std::string>{"/DIR/\t2048\t1\t", "/DIR/A.TXT\t100\t1\t", "/FILE.DAT;1\t100\t1\t",
                                                            "/FILE.DAT;2\t200\t1\t"}));
  const std::vector<std::pair<std::string, const Bytes*>> typed{
      {"FILE.DAT", &disc.second}, {"/file.dat.", &disc.second}, {"FILE.DAT;2", &disc.second},
      {"file.dat;1", &disc.first}, {"DIR/A.TXT;1", &disc.first}, {"FILE.DAT;3", nullptr}};
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const auto& [path, bytes] = typed[i];
    SCOPED_TRACE(path);
    const std::string out = disc.dir / ("out" + std::to_string(i));
    const RunResult got = run({tool(), "get", disc.image, path, out});
    if (!bytes) {
      EXPECT_EQ(got.status, 4);
      EXPECT_EQ(got.out, "error: " + disc.image + ": " + path + " not found\n");
      continue;
    }
    ASSERT_EQ(got.status, 0) << got.out;
    EXPECT_TRUE(readFile(out) == *bytes);
  }
}

struct CaseMatch {
  std::string typed;
  std::string file;   // the one replaced; empty: refused
  std::string error;  // the refusal, after the image's name
};

// Three files whose names differ in letter case alone: an exact name names
// one of them, whichever tree or form holds it; a name that matches none
// exactly matches all three.
TEST(CommandLine, AnExactNameBeatsNamesThatDifferInLetterCase) {
  const TreeFiles files{{"readme.txt", patternBytes(10, 1)}, {"README.TXT", patternBytes(20, 2)}, {"Readme.Txt", patternBytes(30, 3)}};
  const std::vector<CaseMatch> cases{
      {"/README.TXT", "README.TXT", ""},  // also readme.txt's ISO 9660 name: the shown name wins
      {"readme.txt", "readme.txt", ""},
      {"/Readme.Txt", "Readme.Txt", ""},
      {"README.TXT;1", "README.TXT", ""},
      {"/ReadMe.txt", "", "/ReadMe.txt matches 3 entries that differ only in letter case"},
  };
  for (const CaseMatch& c : cases) {
    SCOPED_TRACE(c.typed);
    TempDir dir;
    makeTree(dir / "tree", files);
    const std::string image = dir / "disc.iso";
    genisoimage(image, dir / "tree", {"-R", "-J"});
    const Bytes data = patternBytes(40, 9);
    writeFile(dir / "host.bin", data);
    const Bytes original = readFile(image);
    const RunResult result = run({tool(), "put", image, c.typed, dir / "host.bin"});
    if (c.file.empty()) {
      EXPECT_EQ(result.status, 4);
      EXPECT_EQ(result.out, "error: " + image + ": " + c.error + "\n");
      EXPECT_TRUE(readFile(image) == original);
      continue;
    }
    ASSERT_EQ(result.status, 0) << result.out;
    for (const auto& [name, bytes] : files) {
      EXPECT_TRUE(xorrisoExtract(image, "/" + name) == (name == c.file ? data : bytes)) << name;
    }
  }
}

}  // namespace
}  // namespace repack::test
