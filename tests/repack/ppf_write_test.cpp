// PPF patches that put --patch and diff write: a PPF 3.0 applier written
// here from the format (so that a fault shared by our reader and writer
// shows), our own apply and its --undo each turn the image into what the
// put or the changed file holds and back; a change in length is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "disc_fixtures.h"
#include "support.h"

namespace repack::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlockAt = 0x9320, kBlockSize = 1024;

std::uint64_t littleEndian(const Bytes& bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t{bytes.at(at + i)} << (8 * i);
  return value;
}

// PPF 3.0 as its format description lays it out: "PPF30", encoding method
// 2, a 50-byte description, image type, block check and undo flags, the
// 1024 bytes of the image at 0x9320 when checked, then records of an 8-byte
// offset, a length byte, the new bytes and, with undo data, the old ones.
// Applies `patch` to `image` (or takes it back with `undo`), checking the
// block and that each record's old bytes are what the image holds.
Bytes appliedPpf3(Bytes image, const Bytes& patch, bool undo) {
  EXPECT_EQ(std::string(patch.begin(), patch.begin() + 5), "PPF30");
  EXPECT_EQ(patch.at(5), 2);
  EXPECT_EQ(patch.at(56), 0) << "image type BIN";
  const bool block = patch.at(57) == 1, undoData = patch.at(58) == 1;
  std::size_t at = 60;
  if (block) {
    const Bytes expected(patch.begin() + 60, patch.begin() + 60 + kBlockSize);
    if (!undo) EXPECT_TRUE(Bytes(image.begin() + kBlockAt, image.begin() + kBlockAt + kBlockSize) == expected) << "validation block";
    at += kBlockSize;
  }
  while (at < patch.size()) {
    const std::uint64_t offset = littleEndian(patch, at, 8);
    const std::size_t length = patch.at(at + 8);
    const auto data = patch.begin() + static_cast<std::ptrdiff_t>(at + 9);
    const auto old = data + static_cast<std::ptrdiff_t>(length);
    EXPECT_LE(offset + length, image.size());
    if (undoData) {
      const auto found = image.begin() + static_cast<std::ptrdiff_t>(offset);
      EXPECT_TRUE(std::equal(undo ? data : old, undo ? old : old + static_cast<std::ptrdiff_t>(length), found))
          << "record at patch byte " << at << " expects other bytes at image byte " << offset;
    }
    std::copy(undo ? old : data, undo ? old + static_cast<std::ptrdiff_t>(length) : old, image.begin() + static_cast<std::ptrdiff_t>(offset));
    at += 9 + length * (undoData ? 2 : 1);
  }
  EXPECT_EQ(at, patch.size()) << "the last record runs past the patch";
  return image;
}

// The PPF patch is applied by the format's rules and by repack apply, and
// taken back by repack apply --undo; `original` turns into `expected`.
void expectPpfTurns(const TempDir& dir, const std::string& patchPath, const Bytes& original, const Bytes& expected) {
  const Bytes patch = readFile(patchPath);
  ASSERT_GE(patch.size(), 60u + kBlockSize);
  EXPECT_EQ(patch.at(57), 1) << "the validation block is written";
  EXPECT_EQ(patch.at(58), 1) << "undo data is written";
  EXPECT_TRUE(Bytes(patch.begin() + 60, patch.begin() + 60 + kBlockSize) ==
              Bytes(original.begin() + kBlockAt, original.begin() + kBlockAt + kBlockSize));
  EXPECT_TRUE(appliedPpf3(original, patch, false) == expected) << "the format's applier made something else";
  EXPECT_TRUE(appliedPpf3(expected, patch, true) == original) << "the undo data is not the original";

  const std::string copy = dir / "applied.img";
  fs::remove(copy);
  writeFile(copy, original);
  const RunResult apply = run({tool(), "apply", copy, patchPath});
  ASSERT_EQ(apply.status, 0) << apply.out << apply.err;
  EXPECT_TRUE(readFile(copy) == expected) << "repack apply made something else";
  const RunResult undo = run({tool(), "apply", "--undo", copy, patchPath});
  ASSERT_EQ(undo.status, 0) << undo.out << undo.err;
  EXPECT_TRUE(readFile(copy) == original) << "repack apply --undo left something else";
}

const TreeFiles& gameTree() {
  static const TreeFiles files{
      {"SLUS_000.01", patternBytes(70000, 1)},
      {"DATA/TEXT.BIN", patternBytes(9000, 2)},
      {"SYSTEM.CNF", patternBytes(60, 3)},
  };
  return files;
}

struct PpfPutCase {
  const char* name;
  bool raw;                          // a raw Mode 2 .bin, else a plain .iso
  std::vector<std::string> options;  // before IMAGE, with PATCH standing for the patch
  const char* patchName;
};

class PpfPut : public testing::TestWithParam<PpfPutCase> {};

TEST_P(PpfPut, TurnsTheImageIntoWhatThePutMakesAndBack) {
  const PpfPutCase& c = GetParam();
  fixtures::RawDisc disc(gameTree(), cd::SectorMode::Mode2Form1, true);
  const std::string image = c.raw ? disc.bin : disc.iso, patch = disc.dir / c.patchName;
  const Bytes original = readFile(image);
  Bytes text = gameTree().at(1).second;
  for (std::size_t at = 4000; at < 4600; ++at) text[at] ^= 0x33;  // more than one record's 255 bytes
  text[100] ^= 1;
  writeFile(disc.dir / "text.bin", text);

  std::vector<std::string> argv{tool(), "put"};
  for (const std::string& option : c.options) argv.push_back(option == "PATCH" ? patch : option);
  argv.insert(argv.end(), {image, "DATA/TEXT.BIN", disc.dir / "text.bin"});
  const RunResult patched = run(argv);
  ASSERT_EQ(patched.status, 0) << patched.out << patched.err;
  EXPECT_TRUE(readFile(image) == original) << "the image changed";

  const std::string real = disc.dir / (c.raw ? "real.bin" : "real.iso");
  writeFile(real, original);
  ASSERT_EQ(run({tool(), "put", real, "DATA/TEXT.BIN", disc.dir / "text.bin"}).status, 0);
  const Bytes expected = readFile(real);
  ASSERT_FALSE(expected == original);
  expectPpfTurns(disc.dir, patch, original, expected);
  EXPECT_LT(fs::file_size(patch), 60 + kBlockSize + 2 * 601 + 9 * 8 + (c.raw ? 2 * 2 * 2352 : 0)) << "more than what changes";
}

INSTANTIATE_TEST_SUITE_P(Cases, PpfPut,
                         testing::Values(PpfPutCase{"RawBinByExtension", true, {"--patch", "PATCH"}, "game.ppf"},
                                         PpfPutCase{"IsoByExtensionInCapitals", false, {"--patch", "PATCH"}, "game.PPF"},
                                         PpfPutCase{"ByOption", true, {"--patch-format", "ppf", "--patch", "PATCH"}, "game.patch"}),
                         [](const testing::TestParamInfo<PpfPutCase>& info) { return std::string(info.param.name); });

TEST(PpfDiff, TurnsTheOriginalIntoTheChangedFileAndBack) {
  TempDir dir;
  const Bytes original = patternBytes(300000, 7);
  Bytes changed = original;
  for (std::size_t at : {0ul, kBlockAt + 5, 123456ul, 299999ul}) changed[at] ^= 0xff;
  for (std::size_t at = 200000; at < 201000; ++at) changed[at] = 0;
  writeFile(dir / "a.bin", original);
  writeFile(dir / "b.bin", changed);
  const RunResult diff = run({tool(), "diff", dir / "a.bin", dir / "b.bin", dir / "a.ppf"});
  ASSERT_EQ(diff.status, 0) << diff.out << diff.err;
  expectPpfTurns(dir, dir / "a.ppf", original, changed);
}

// The image that ends before the validation block gets a patch without it.
TEST(PpfDiff, AShortFileGetsNoValidationBlock) {
  TempDir dir;
  const Bytes original = patternBytes(1000, 8);
  Bytes changed = original;
  changed[10] ^= 1;
  writeFile(dir / "a.bin", original);
  writeFile(dir / "b.bin", changed);
  ASSERT_EQ(run({tool(), "diff", dir / "a.bin", dir / "b.bin", dir / "a.ppf"}).status, 0);
  const Bytes patch = readFile(dir / "a.ppf");
  EXPECT_EQ(patch.at(57), 0);
  EXPECT_TRUE(appliedPpf3(original, patch, false) == changed);
  writeFile(dir / "c.bin", original);
  ASSERT_EQ(run({tool(), "apply", dir / "c.bin", dir / "a.ppf"}).status, 0);
  EXPECT_TRUE(readFile(dir / "c.bin") == changed);
}

struct LengthCase {
  const char* name;
  // Runs the command that would write dir/out.ppf for a change in length.
  std::function<RunResult(const fixtures::Disc& disc)> command;
};

// A put that grows the image and a diff of files of two lengths: PPF
// cannot say it, so nothing is written and the line names xdelta.
class PpfLength : public testing::TestWithParam<LengthCase> {};

TEST_P(PpfLength, IsRefusedNamingXdeltaAndLeavesNoPatch) {
  fixtures::Disc disc(gameTree(), {});
  const RunResult result = GetParam().command(disc);
  EXPECT_EQ(result.status, 2) << result.out << result.err;
  EXPECT_NE((result.out + result.err).find("xdelta"), std::string::npos) << result.out << result.err;
  EXPECT_FALSE(exists(disc.dir / "out.ppf"));
  EXPECT_TRUE(readFile(disc.image) == disc.original);
  for (const auto& entry : fs::directory_iterator(disc.dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".repack"), std::string::npos) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PpfLength,
    testing::Values(LengthCase{"PutThatGrowsTheImage",
                               [](const fixtures::Disc& d) {
                                 return run({tool(), "put", "--patch", d.dir / "out.ppf", d.image, "SYSTEM.CNF",
                                             d.host(patternBytes(50000, 9))});
                               }},
                    LengthCase{"DiffOfALongerFile",
                               [](const fixtures::Disc& d) {
                                 Bytes longer = d.original;
                                 longer.push_back(0);
                                 writeFile(d.dir / "longer.iso", longer);
                                 return run({tool(), "diff", d.image, d.dir / "longer.iso", d.dir / "out.ppf"});
                               }},
                    LengthCase{"DiffOfAShorterFile",
                               [](const fixtures::Disc& d) {
                                 writeFile(d.dir / "shorter.iso", Bytes(d.original.begin(), d.original.end() - 2048));
                                 return run({tool(), "diff", d.image, d.dir / "shorter.iso", d.dir / "out.ppf"});
                               }}),
    [](const testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

// --patch-format xdelta overrides the name: the growing put is written as
// VCDIFF, which xdelta3 applies.
TEST(PatchFormat, TheOptionOverridesTheName) {
  fixtures::Disc disc(gameTree(), {});
  const std::string patch = disc.dir / "out.ppf", real = disc.dir / "real.iso";
  const std::string host = disc.host(patternBytes(50000, 9));
  const RunResult patched = run({tool(), "put", "--patch-format", "xdelta", "--patch", patch, disc.image, "SYSTEM.CNF", host});
  ASSERT_EQ(patched.status, 0) << patched.out << patched.err;
  writeFile(real, disc.original);
  ASSERT_EQ(run({tool(), "put", real, "SYSTEM.CNF", host}).status, 0);
  runOk({"xdelta3", "-d", "-s", disc.image, patch, disc.dir / "out.iso"});
  EXPECT_TRUE(readFile(disc.dir / "out.iso") == readFile(real));
}

TEST(PatchFormat, CommandLinesRefused) {
  fixtures::Disc disc(gameTree(), {});
  const std::vector<std::vector<std::string>> lines{
      {"diff", "--patch-format", "bps", disc.image, disc.image, disc.dir / "x"},
      {"diff", disc.image, disc.image, disc.dir / "x", "--patch-format"},
      {"put", "--patch-format", "ppf", disc.image, "SYSTEM.CNF", disc.image},
      {"ls", "--patch-format", "ppf", disc.image},
  };
  for (std::vector<std::string> line : lines) {
    line.insert(line.begin(), tool());
    const RunResult result = run(line);
    EXPECT_EQ(result.status, 2) << line[1] << " " << line[2] << " " << line[3];
    EXPECT_FALSE(exists(disc.dir / "x"));
  }
}

}  // namespace
}  // namespace repack::test
