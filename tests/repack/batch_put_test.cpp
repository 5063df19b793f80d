// put of several files in one step, by PATH HOSTFILE pairs or --tree: what
// changes, what is left alone, what is refused before any write, and a
// crash part way through rolled back whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "disc_fixtures.h"
#include "support.h"

namespace repack::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSector = 2048;
constexpr std::uint64_t kTailPadding = 150;

std::uint64_t sectors(std::uint64_t bytes) { return (bytes + kSector - 1) / kSector; }

const TreeFiles& discTree() {
  static const TreeFiles files{
      {"DATA/LOGO.INT", patternBytes(6000, 1)},      {"DATA/TITLE.WP2", patternBytes(20, 2)},
      {"MOVIES/INTRO.XTR", patternBytes(20000, 3)},  {"README.TXT", patternBytes(30, 4)},
      {"Long Name File.bin", patternBytes(5000, 5)}, {"SOUND/VOICE.BIN", patternBytes(4096, 6)},
  };
  return files;
}

struct Disc : fixtures::Disc {
  std::map<std::string, std::uint32_t> lbas;  // of every file before the put

  explicit Disc(const std::vector<std::string>& options = {"-R", "-J"}) : fixtures::Disc(discTree(), options) {
    for (const auto& [name, bytes] : discTree()) lbas[name] = lbaOf(image, fs::path(name).filename().string());
  }

  // Host files for `files`, and the arguments of a put of them.
  std::vector<std::string> putArguments(const TreeFiles& files) const {
    std::vector<std::string> argv{"put", image};
    for (std::size_t i = 0; i < files.size(); ++i) {
      argv.insert(argv.end(), {files[i].first, host(files[i].second, "host" + std::to_string(i) + ".bin")});
    }
    return argv;
  }
};

RunResult runTool(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {}) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, options);
}

std::string replacedLine(const Disc& disc, const std::string& path, std::size_t index, std::size_t bytes) {
  return disc.image + ": replaced " + path + " with " + disc.dir / ("host" + std::to_string(index) + ".bin") + " (" +
         std::to_string(bytes) + " bytes)";
}

std::string moveLine(const Disc& disc, const std::string& path, std::uint32_t from, std::uint64_t to,
                     std::uint64_t oldSectors, std::uint64_t newSectors) {
  return "warning: " + disc.image + ": /" + path + " moves from LBA " + std::to_string(from) + " to LBA " + std::to_string(to) +
         " because it needs " + std::to_string(newSectors) + " sectors and owns " + std::to_string(oldSectors) +
         "; software that reads it by sector address will not find it";
}

// Outside readers give every file, changed or not, its bytes as expected.
void expectReadBack(const std::string& image, const TreeFiles& expected, const TreeFiles& changed) {
  expectTreeReads(image, expected);
  for (const auto& [name, bytes] : changed) {
    EXPECT_TRUE(isoinfoExtract(image, "/" + name, "-R") == bytes) << "isoinfo reads " << name;
  }
}

TEST(BatchPut, AllInPlaceChangesOnlyTheFilesDataAndSizesInOneStep) {
  Disc disc;
  const TreeFiles changed{{"DATA/LOGO.INT", patternBytes(5000, 11)},
                          {"README.TXT", patternBytes(40, 12)},
                          {"MOVIES/INTRO.XTR", patternBytes(20480, 13)}};
  const RunResult result = runTool(tool(), disc.putArguments(changed));
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(lines(result.out), (std::vector<std::string>{replacedLine(disc, "DATA/LOGO.INT", 0, 5000),
                                                         replacedLine(disc, "README.TXT", 1, 40),
                                                         replacedLine(disc, "MOVIES/INTRO.XTR", 2, 20480),
                                                         disc.image + ": replaced 3 files (25520 bytes), left 0 unchanged"}));
  const Bytes after = readFile(disc.image);
  ASSERT_EQ(after.size(), disc.original.size());
  // Every byte that changed lies in a changed file's sectors or in one of
  // the size fields that recorded its old size (neither crosses a sector).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> allowed;
  for (const auto& file : changed) {
    // A plain name, not a structured binding: a C++17 lambda cannot capture those.
    const std::string& name = file.first;
    const std::uint64_t start = disc.lbas.at(name) * kSector;
    const auto old = std::find_if(discTree().begin(), discTree().end(), [&](const auto& file) { return file.first == name; });
    allowed.emplace_back(start, start + sectors(old->second.size()) * kSector);
    for (std::uint64_t field : findAll(disc.original, both32(static_cast<std::uint32_t>(old->second.size())))) {
      allowed.emplace_back(field, field + 8);
    }
  }
  for (const auto& [first, end] : differences(disc.original, after)) {
    for (std::uint64_t piece = first; piece < end; piece = (piece / kSector + 1) * kSector) {
      const std::uint64_t pieceEnd = std::min(end, (piece / kSector + 1) * kSector);
      EXPECT_TRUE(std::any_of(allowed.begin(), allowed.end(), [&](const auto& range) {
        return piece >= range.first && pieceEnd <= range.second;
      })) << "bytes " << piece << " to " << pieceEnd << " changed";
    }
  }
  for (const auto& [name, lba] : disc.lbas) EXPECT_EQ(lbaOf(disc.image, fs::path(name).filename().string()), lba) << name;
  expectReadBack(disc.image, disc.with(changed), changed);
  EXPECT_FALSE(exists(disc.journal));
}

TEST(BatchPut, MovedFilesAreLaidOneAfterAnotherWithThePaddingOnceAtTheEnd) {
  for (const auto& options : {std::vector<std::string>{"-R", "-J"}, std::vector<std::string>{"-R", "-J", "-udf"}}) {
    SCOPED_TRACE(options.size() == 3 ? "UDF bridge" : "ISO 9660");
    Disc disc(options);
    const TreeFiles changed{{"DATA/LOGO.INT", patternBytes(9000, 11)},
                            {"README.TXT", patternBytes(40, 12)},
                            {"MOVIES/INTRO.XTR", patternBytes(30000, 13)}};
    const RunResult result = runTool(tool(), disc.putArguments(changed));
    ASSERT_EQ(result.status, 0) << result.out;
    const std::uint64_t end = disc.original.size() / kSector;
    const std::uint64_t logoAt = end, introAt = end + sectors(9000);
    EXPECT_EQ(lines(result.out),
              (std::vector<std::string>{moveLine(disc, "DATA/LOGO.INT", disc.lbas.at("DATA/LOGO.INT"), logoAt, 3, 5),
                                        moveLine(disc, "MOVIES/INTRO.XTR", disc.lbas.at("MOVIES/INTRO.XTR"), introAt, 10, 15),
                                        replacedLine(disc, "DATA/LOGO.INT", 0, 9000),
                                        replacedLine(disc, "README.TXT", 1, 40),
                                        replacedLine(disc, "MOVIES/INTRO.XTR", 2, 30000),
                                        disc.image + ": replaced 3 files (39040 bytes), left 0 unchanged"}));
    EXPECT_EQ(lbaOf(disc.image, "LOGO.INT"), logoAt);
    EXPECT_EQ(lbaOf(disc.image, "INTRO.XTR"), introAt);
    EXPECT_EQ(readFile(disc.image).size(), (introAt + sectors(30000) + kTailPadding) * kSector);
    for (const std::string name : {"README.TXT", "DATA/TITLE.WP2", "Long Name File.bin", "SOUND/VOICE.BIN"}) {
      EXPECT_EQ(lbaOf(disc.image, fs::path(name).filename().string()), disc.lbas.at(name)) << name;
    }
    expectReadBack(disc.image, disc.with(changed), changed);
    if (options.size() == 3) {
      for (const auto& [name, bytes] : changed) {
        EXPECT_TRUE(pycdlibExtract(disc.image, "udf_path", "/" + name) == bytes) << "UDF reads " << name;
      }
    }
  }
}

// A UDF anchor recorded for its own sector (tag identifier 2, tag location).
bool holdsUdfAnchor(const Bytes& image, std::uint64_t sector) {
  const std::uint8_t* tag = image.data() + sector * kSector;
  const std::uint32_t location = tag[12] | tag[13] << 8 | tag[14] << 16 | static_cast<std::uint32_t>(tag[15]) << 24;
  return tag[0] == 2 && tag[1] == 0 && location == sector;
}

// On a bridge image the file that grows covers anchors of the tail padding
// with its data, and the moved one clears the rest it grows the partition
// over: both in one plan.
TEST(BatchPut, TheLastFileGrowsInPlaceAndTheMovedOnesFollowTheImagesEnd) {
  for (const auto& options : {std::vector<std::string>{"-R", "-J"}, std::vector<std::string>{"-R", "-J", "-udf"}}) {
    SCOPED_TRACE(options.size() == 3 ? "UDF bridge" : "ISO 9660");
    Disc disc(options);
    const auto last = std::max_element(disc.lbas.begin(), disc.lbas.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    ASSERT_NE(last->first, "DATA/LOGO.INT");
    const TreeFiles changed{{last->first, patternBytes(50000, 51)}, {"DATA/LOGO.INT", patternBytes(9000, 52)}};
    const RunResult result = runTool(tool(), disc.putArguments(changed));
    ASSERT_EQ(result.status, 0) << result.out;
    const std::uint64_t end = disc.original.size() / kSector;
    EXPECT_EQ(lbaOf(disc.image, fs::path(last->first).filename().string()), last->second);
    EXPECT_EQ(lbaOf(disc.image, "LOGO.INT"), end);
    const Bytes after = readFile(disc.image);
    EXPECT_EQ(after.size(), (end + sectors(9000) + kTailPadding) * kSector);
    expectReadBack(disc.image, disc.with(changed), changed);
    if (options.size() == 3) {
      for (const auto& [name, bytes] : changed) {
        EXPECT_TRUE(pycdlibExtract(disc.image, "udf_path", "/" + name) == bytes) << "UDF reads " << name;
      }
      for (std::uint64_t sector = last->second; sector < after.size() / kSector - 1; ++sector) {
        EXPECT_FALSE(holdsUdfAnchor(after, sector)) << "an anchor is left inside the partition at sector " << sector;
      }
    }
  }
}

TEST(BatchPut, RefreshesXorrisosMd5TagsOnceForEveryFile) {
  TempDir dir;
  const TreeFiles tree{{"D/a.bin", patternBytes(6000, 4)}, {"b.bin", patternBytes(3000, 5)}, {"c.bin", patternBytes(100, 6)}};
  makeTree(dir / "tree", tree);
  const std::string image = dir / "disc.iso";
  runOk({"xorriso", "-report_about", "FAILURE", "-md5", "on", "-as", "mkisofs", "-r", "-J", "-o", image, dir / "tree"});
  // One file in place, one moved.
  const TreeFiles changed{{"D/a.bin", patternBytes(5000, 41)}, {"c.bin", patternBytes(9000, 42)}};
  writeFile(dir / "a.new", changed[0].second);
  writeFile(dir / "c.new", changed[1].second);
  const RunResult result = run({tool(), "put", image, "D/a.bin", dir / "a.new", "c.bin", dir / "c.new"});
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("warning: " + image + ": refreshed the MD5 checksum tags xorriso recorded (superblock, tree and session, and the files' checksums)\n"),
            std::string::npos) << result.out;
  const std::string checked = run({"xorriso", "-pkt_output", "on", "-md5", "on", "-indev", image, "-check_md5", "FAILURE",
                                   "--", "-check_md5_r", "FAILURE", "/", "--"}).out;
  EXPECT_NE(checked.find("Ok, session data match recorded md5."), std::string::npos) << checked;
  EXPECT_NE(checked.find("File contents and their MD5 checksums match."), std::string::npos) << checked;
  expectTreeReads(image, {changed[0], tree[1], changed[1]});
}

TEST(BatchPut, DryRunPrintsTheWholePlanAndWritesNothing) {
  Disc disc;
  const TreeFiles changed{{"DATA/LOGO.INT", patternBytes(9000, 11)}, {"README.TXT", patternBytes(40, 12)}};
  std::vector<std::string> args = disc.putArguments(changed);
  args.insert(args.begin() + 1, "--dry-run");
  const RunResult result = runTool(tool(), args);
  ASSERT_EQ(result.status, 0) << result.out;
  const std::vector<std::string> printed = lines(result.out);
  const std::uint64_t end = disc.original.size() / kSector;
  ASSERT_GE(printed.size(), 4u);
  EXPECT_EQ(printed[0], moveLine(disc, "DATA/LOGO.INT", disc.lbas.at("DATA/LOGO.INT"), end, 3, 5));
  EXPECT_EQ(printed[1], disc.image + ": would replace 2 files (9040 bytes), leave 0 unchanged");
  for (const char* what : {"data of /DATA/LOGO.INT", "data of /README.TXT", "volume space size"}) {
    EXPECT_NE(result.out.find(what), std::string::npos) << what << " missing from the plan:\n" << result.out;
  }
  EXPECT_EQ(printed[printed.size() - 2], disc.image + ": would grow the image to " + std::to_string(end + 5 + kTailPadding) + " sectors");
  EXPECT_EQ(printed.back(), disc.image + ": dry run, nothing written");
  EXPECT_TRUE(readFile(disc.image) == disc.original);
  EXPECT_FALSE(exists(disc.journal));
}

struct Refusal {
  std::string name;
  std::function<std::vector<std::string>(Disc&)> args;  // after the program
  int status;
  std::function<std::string(const Disc&)> error;
};

TEST(BatchPut, IsRefusedBeforeAnyWriteWhenOneFileCannotBeReplaced) {
  const TreeFiles fine{{"DATA/LOGO.INT", patternBytes(5000, 11)}, {"README.TXT", patternBytes(9000, 12)}};
  auto withPair = [fine](const std::string& path, const std::string& host) {
    return [fine, path, host](Disc& disc) {
      std::vector<std::string> args = disc.putArguments(fine);
      args.insert(args.begin() + 2, {path, host.empty() ? disc.dir / "host0.bin" : disc.dir / host});
      return args;
    };
  };
  const std::vector<Refusal> cases{
      {"HostMissing", withPair("SOUND/VOICE.BIN", "missing.bin"), 5,
       [](const Disc& d) { return "error: " + d.dir / "missing.bin" + ": cannot open: no such file or directory"; }},
      {"PathNamesADirectory", withPair("MOVIES", ""), 4,
       [](const Disc& d) { return "error: " + d.image + ": MOVIES is a directory, not a regular file"; }},
      {"PathNotInTheImage", withPair("DATA/NEW.BIN", ""), 4,
       [](const Disc& d) { return "error: " + d.image + ": DATA/NEW.BIN not found"; }},
      {"EveryBadPathNamed",
       [withPair](Disc& disc) {
         std::vector<std::string> args = withPair("DATA/NEW.BIN", "")(disc);
         args.insert(args.end(), {"MOVIES", disc.dir / "host0.bin"});
         return args;
       },
       4,
       [](const Disc& d) {
         return "error: " + d.image + ": 2 paths cannot be replaced: DATA/NEW.BIN not found; MOVIES is a directory, not a regular file";
       }},
      {"SameFileTwice", withPair("data/logo.int", ""), 1,
       [](const Disc& d) { return "error: " + d.image + ": data/logo.int and DATA/LOGO.INT name the same file"; }},
      {"OneMayNotMove",
       [fine](Disc& disc) {
         std::vector<std::string> args = disc.putArguments(fine);
         args.insert(args.begin() + 1, "--no-relocate");
         return args;
       },
       6,
       [](const Disc& d) {
         return "error: " + d.image + ": /README.TXT cannot be replaced in place (it needs 5 sectors and owns 1) and --no-relocate forbids moving it";
       }},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    Disc disc;
    const RunResult result = runTool(tool(), c.args(disc));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.error(disc) + "\n");
    EXPECT_TRUE(readFile(disc.image) == disc.original);
    EXPECT_FALSE(exists(disc.journal));
  }
}

// Extracted with the tool itself, as users do before editing.
std::string extracted(const Disc& disc) {
  const std::string folder = disc.dir / "extracted";
  EXPECT_EQ(run({tool(), "extract", disc.image, folder}).status, 0);
  return folder;
}

TEST(BatchPutTree, OfAnUnchangedExtractionWritesNothingAtAll) {
  Disc disc;
  const std::string folder = extracted(disc);
  // Any write at all, to a journal or to the image, would fail this run.
  RunOptions noWrites;
  noWrites.environment = {{"REPACK_TEST_FAIL_AFTER", "0"}};
  const RunResult result = runTool(killableTool(), {"put", disc.image, "--tree", folder}, noWrites);
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, disc.image + ": replaced 0 files (0 bytes), left 6 unchanged\n");
  EXPECT_TRUE(readFile(disc.image) == disc.original);
  EXPECT_FALSE(exists(disc.journal));
}

TEST(BatchPutTree, WritesExactlyTheEditedFiles) {
  Disc disc;
  const std::string folder = extracted(disc);
  const TreeFiles changed{{"DATA/LOGO.INT", patternBytes(9000, 21)},
                          {"Long Name File.bin", patternBytes(100, 22)},
                          {"SOUND/VOICE.BIN", patternBytes(4096, 23)}};
  for (const auto& [name, bytes] : changed) writeFile(folder + "/" + name, bytes);
  RunOptions progress;
  progress.environment = {{"REPACK_PROGRESS", "lines"}};
  const RunResult result = runTool(tool(), {"put", disc.image, "--tree", folder}, progress);
  ASSERT_EQ(result.status, 0) << result.out;
  const std::uint64_t end = disc.original.size() / kSector;
  EXPECT_EQ(lines(result.out),
            (std::vector<std::string>{
                moveLine(disc, "DATA/LOGO.INT", disc.lbas.at("DATA/LOGO.INT"), end, 3, 5),
                disc.image + ": replaced DATA/LOGO.INT with " + folder + "/DATA/LOGO.INT (9000 bytes)",
                disc.image + ": replaced Long Name File.bin with " + folder + "/Long Name File.bin (100 bytes)",
                disc.image + ": replaced SOUND/VOICE.BIN with " + folder + "/SOUND/VOICE.BIN (4096 bytes)",
                disc.image + ": replaced 3 files (13196 bytes), left 3 unchanged"}));
  const std::string last = lines(result.err).empty() ? "" : lines(result.err).back();
  std::istringstream fields(last);
  std::string word, done, total;
  fields >> word >> done >> total;
  EXPECT_EQ(last, "progress " + total + " " + total + " checking") << "the progress ends with the whole, checked";
  for (const std::string name : {"README.TXT", "DATA/TITLE.WP2", "MOVIES/INTRO.XTR", "Long Name File.bin", "SOUND/VOICE.BIN"}) {
    EXPECT_EQ(lbaOf(disc.image, fs::path(name).filename().string()), disc.lbas.at(name)) << name;
  }
  expectReadBack(disc.image, disc.with(changed), changed);
}

TEST(BatchPutTree, RefusesFilesThatNameNothingToReplaceListingEveryOne) {
  Disc disc;
  const std::string folder = extracted(disc);
  writeFile(folder + "/DATA/LOGO.INT", patternBytes(100, 31));
  writeFile(folder + "/DATA/NEW.BIN", patternBytes(100, 32));
  fs::remove_all(folder + "/MOVIES");
  writeFile(folder + "/MOVIES", patternBytes(100, 33));
  const RunResult result = runTool(tool(), {"put", disc.image, "--tree", folder});
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.out, "error: " + disc.image +
                            ": 2 paths cannot be replaced: DATA/NEW.BIN not found; MOVIES is a directory, not a regular file\n");
  EXPECT_TRUE(readFile(disc.image) == disc.original);

  fs::remove(folder + "/DATA/NEW.BIN");
  fs::remove(folder + "/MOVIES");
  fs::create_symlink("/etc/passwd", folder + "/DATA/LINK");
  const RunResult linked = runTool(tool(), {"put", disc.image, "--tree", folder});
  EXPECT_EQ(linked.status, 5);
  EXPECT_EQ(linked.out, "error: " + folder + ": holds entries that are not regular files or folders (links are not followed): DATA/LINK\n");
  EXPECT_TRUE(readFile(disc.image) == disc.original);
}

// One write as strace saw it.
struct TracedWrite {
  std::string file;
  std::uint64_t length = 0;
  std::uint64_t offset = 0;
};

// pwrite64(5</tmp/x/disc.iso>, "..."..., 2048, 88064) = 2048
std::vector<TracedWrite> tracedWrites(const std::string& trace) {
  std::vector<TracedWrite> writes;
  for (const std::string& line : lines(trace)) {
    const auto call = line.find("pwrite64(");
    const auto result = line.rfind(") = ");
    if (call == std::string::npos || result == std::string::npos) continue;
    TracedWrite write;
    const auto open = line.find('<', call), close = line.find(">, ", call);
    write.file = line.substr(open + 1, close - open - 1);
    const auto offsetComma = line.rfind(", ", result);
    const auto lengthComma = line.rfind(", ", offsetComma - 1);
    write.offset = std::stoull(line.substr(offsetComma + 2, result - offsetComma - 2));
    write.length = std::stoull(line.substr(lengthComma + 2, offsetComma - lengthComma - 2));
    writes.push_back(write);
  }
  return writes;
}

TEST(BatchPut, ACrashInTheThirdFilesWriteIsRolledBackToTheExactOriginal) {
  Disc disc;
  // The third file is large, so that its data takes several writes.
  const TreeFiles changed{{"DATA/LOGO.INT", patternBytes(5000, 41)},
                          {"README.TXT", patternBytes(9000, 42)},
                          {"MOVIES/INTRO.XTR", patternBytes(3'000'000, 43)}};
  // A run on a copy says which writes the put makes, in order.
  const std::string probe = disc.dir / "probe.iso";
  fs::copy_file(disc.image, probe);
  std::vector<std::string> args = disc.putArguments(changed);
  args[1] = probe;
  std::vector<std::string> traced{"strace", "-f", "-y", "-e", "trace=pwrite64", "-o", disc.dir / "trace.txt", tool()};
  traced.insert(traced.end(), args.begin(), args.end());
  ASSERT_EQ(run(traced).status, 0) << "strace could not trace the tool (it needs ptrace)";
  const std::uint64_t middle = lbaOf(probe, "INTRO.XTR") * kSector + 1'500'000;
  std::uint64_t before = 0, stopAfter = 0;
  const Bytes trace = readFile(disc.dir / "trace.txt");
  for (const TracedWrite& write : tracedWrites(std::string(trace.begin(), trace.end()))) {
    if (write.file == fs::canonical(probe).string() && write.offset <= middle && middle < write.offset + write.length) {
      stopAfter = before + (middle - write.offset);
      break;
    }
    before += write.length;
  }
  ASSERT_GT(stopAfter, 0u) << "no write of the third file's data was traced";

  RunOptions crash;
  crash.environment = {{"REPACK_TEST_STOP_AFTER", std::to_string(stopAfter)}};
  const RunResult killed = runTool(killableTool(), disc.putArguments(changed), crash);
  ASSERT_EQ(killed.status, 99) << killed.out;
  const Bytes torn = readFile(disc.image);
  EXPECT_FALSE(torn == disc.original);
  EXPECT_TRUE(isoinfoExtract(disc.image, "/README.TXT", "-R") == changed[1].second) << "the second file was written before";
  EXPECT_TRUE(exists(disc.journal));

  const RunResult next = run({tool(), "ls", disc.image});
  ASSERT_EQ(next.status, 0) << next.out;
  EXPECT_EQ(lines(next.out).front(),
            disc.image + ": rolled back a put that was interrupted while writing; the image is as it was before");
  EXPECT_TRUE(readFile(disc.image) == disc.original);
  EXPECT_FALSE(exists(disc.journal));
}

}  // namespace
}  // namespace repack::test
