// put on UDF bridge images and on raw 2352-byte sector images, through the
// tool itself. A raw image is the twin of a plain one: the same put on both
// must change the same logical sectors in the same way, and on the raw one
// re-encode exactly those sectors and leave every other byte alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "disc_fixtures.h"
#include "fs/udf.h"
#include "sector/cdsector.h"
#include "support.h"

namespace repack::test {
namespace {

constexpr std::uint64_t kSector = 2048;
constexpr std::uint64_t kRaw = cd::kRawSectorSize;

using fixtures::BridgeDisc;
using fixtures::bridgeTree;

RunResult put(const std::string& image, const std::string& path, const Bytes& data, const std::string& dir) {
  const std::string host = dir + "/host.bin";
  writeFile(host, data);
  return run({tool(), "put", image, path, host});
}

// Every file of the tree as 7-Zip extracts it through UDF.
void expectUdfReads(const std::string& image, const TreeFiles& expected, const std::string& dir) {
  const std::string out = dir + "/7z";
  std::filesystem::remove_all(out);
  runOk({"7z", "x", "-y", "-o" + out, image});
  for (const auto& [name, content] : expected) EXPECT_EQ(readFile(out + "/" + name), content) << name;
}

TreeFiles withFile(const std::string& name, const Bytes& content) {
  TreeFiles files = bridgeTree();
  for (auto& [path, bytes] : files)
    if (path == name) bytes = content;
  return files;
}

std::set<std::uint64_t> changedSectors(const Bytes& before, const Bytes& after, std::uint64_t size) {
  std::set<std::uint64_t> changed;
  for (const auto& [first, end] : differences(before, after))
    for (std::uint64_t sector = first / size; sector * size < end; ++sector) changed.insert(sector);
  return changed;
}

struct PutCase {
  const char* name;
  const char* file;  // LOGO.INT lies last in the image, Long Name.bin before it
  Bytes data;
  bool moves;
};

class BridgePut : public ::testing::TestWithParam<PutCase> {};

// Both views read the new data and every other file as it was; in place,
// only the file's sectors, its ISO 9660 records and its UDF entry change.
TEST_P(BridgePut, BothViewsReadTheNewDataAndNothingElseChanges) {
  BridgeDisc disc;
  const PutCase& c = GetParam();
  const Bytes before = readFile(disc.iso);
  const RunResult result = put(disc.iso, c.file, c.data, disc.dir.path());
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out.find(" moves from LBA ") != std::string::npos, c.moves) << result.out;

  const TreeFiles expected = withFile(c.file, c.data);
  expectTreeReads(disc.iso, expected);
  expectUdfReads(disc.iso, expected, disc.dir.path());
  runOk({"iso-read", "-U", "-i", disc.iso, "-e", std::string("/") + c.file, "-o", disc.dir / "udf.out"});
  EXPECT_EQ(readFile(disc.dir / "udf.out"), c.data);
  const std::string info = runOk({"udfinfo", disc.iso});
  EXPECT_NE(info.find("integrity=closed"), std::string::npos) << info;

  if (c.moves || c.data.size() > 6000) return;  // a file that grows changes the volume's size too
  const udf::Reader reader(fixtures::plainImageSource(disc.iso));
  std::set<std::uint64_t> allowed = {reader.findPath({"DATA", "LOGO.INT"})->at / kSector};
  const std::uint64_t data = lbaOf(disc.iso, "LOGO.INT");
  for (std::uint64_t sector = data; sector < data + 3; ++sector) allowed.insert(sector);
  for (std::uint64_t at : findAll(before, both32(6000))) allowed.insert(at / kSector);  // its ISO 9660 records
  for (std::uint64_t sector : changedSectors(before, readFile(disc.iso), kSector))
    EXPECT_TRUE(allowed.count(sector)) << "sector " << sector;
}

INSTANTIATE_TEST_SUITE_P(, BridgePut,
                         ::testing::Values(PutCase{"Smaller", "DATA/LOGO.INT", patternBytes(2500, 9), false},
                                           PutCase{"Empty", "DATA/LOGO.INT", {}, false},
                                           PutCase{"GrowsInPlace", "DATA/LOGO.INT", patternBytes(70000, 10), false},
                                           PutCase{"Larger", "OTHER/Long Name.bin", patternBytes(70000, 10), true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BridgePutEmptyFile, AFileWithoutDataGainsItInBothViews) {
  BridgeDisc disc;
  const Bytes data = patternBytes(3000, 11);
  const RunResult result = put(disc.iso, "EMPTY.BIN", data, disc.dir.path());
  ASSERT_EQ(result.status, 0) << result.out;
  const TreeFiles expected = withFile("EMPTY.BIN", data);
  expectTreeReads(disc.iso, expected);
  expectUdfReads(disc.iso, expected, disc.dir.path());
}

// Two names for one file's data: genisoimage gives each its own UDF
// entry. The moved name reads the new data in both views, the other name
// keeps the old data in both.
TEST(BridgePutHardLink, MovesOneNameAndLeavesTheOther) {
  TempDir dir;
  makeTree(dir / "tree", {{"DATA/LOGO.INT", patternBytes(6000, 1)}});
  std::filesystem::create_hard_link(dir / "tree/DATA/LOGO.INT", dir / "tree/DATA/COPY.INT");
  const std::string iso = dir / "disc.iso";
  genisoimage(iso, dir / "tree", {"-udf", "-R"});
  const Bytes data = patternBytes(2000, 16);
  const RunResult result = put(iso, "DATA/LOGO.INT", data, dir.path());
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("moves from LBA"), std::string::npos) << result.out;
  const TreeFiles expected = {{"DATA/LOGO.INT", data}, {"DATA/COPY.INT", patternBytes(6000, 1)}};
  expectTreeReads(iso, expected);
  expectUdfReads(iso, expected, dir.path());
}

// An empty file has no data to find its UDF entry by, so a name the UDF
// tree does not hold (an 8.3 name of the primary tree) is refused.
TEST(BridgePutEmptyFile, ByANameOnlyIsoKnowsIsRefused) {
  TempDir dir;
  makeTree(dir / "tree", {{"Empty Long Name.bin", {}}});
  const std::string iso = dir / "disc.iso";
  genisoimage(iso, dir / "tree", {"-udf"});
  const Bytes before = readFile(iso);
  const RunResult result = put(iso, "EMPTY_LO.BIN", patternBytes(10, 17), dir.path());
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_EQ(result.out, "error: " + iso + ": the UDF tree holds no empty file named /EMPTY_LO.BIN, and an empty "
                                          "file has no data to find it by; type its UDF name\n");
  EXPECT_TRUE(readFile(iso) == before);
}

// A relocating put stopped at many points, on a bridge image and on its
// raw Mode 2 twin (both views, re-encoded sectors, anchors), is rolled back
// by the next command to the exact original.
TEST(KilledBridgePut, IsRolledBackToTheExactOriginal) {
  for (const bool raw : {false, true}) {
    int modified = 0;
    for (std::uint64_t stopAfter : {500, 50000, 200000, 400000, 700000, 1000000, 1400000, 1800000}) {
      SCOPED_TRACE(std::string(raw ? "raw" : "plain") + ", stopped after " + std::to_string(stopAfter) + " bytes");
      BridgeDisc disc(raw ? std::optional(cd::SectorMode::Mode2Form1) : std::nullopt);
      const std::string image = raw ? disc.bin : disc.iso;
      const Bytes original = readFile(image);
      writeFile(disc.dir / "host.bin", patternBytes(40000, 18));
      RunOptions options;
      options.environment.push_back({"REPACK_TEST_STOP_AFTER", std::to_string(stopAfter)});
      const RunResult killed = run({killableTool(), "put", image, "OTHER/Long Name.bin", disc.dir / "host.bin"}, options);
      if (killed.status == 0) continue;  // the put needed fewer bytes than that
      ASSERT_EQ(killed.status, 99) << killed.out;
      modified += readFile(image) != original;
      const RunResult next = run({tool(), "ls", image, "DATA"});
      ASSERT_EQ(next.status, 0) << next.out;
      EXPECT_TRUE(readFile(image) == original);
    }
    EXPECT_GT(modified, 0) << "no stop point fell into the writing of the image";
  }
}

// Bridge images whose UDF side cannot follow are refused with one line
// naming the reason, and stay byte for byte.
struct RefusalCase {
  const char* name;
  std::size_t offset;  // in the file entry of DATA/LOGO.INT
  std::uint32_t value;
  int status;
  const char* reason;  // "{at}" stands for the file entry's byte position
};

class BridgeRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(BridgeRefusal, LeavesTheImageAsItWas) {
  BridgeDisc disc;
  Bytes image = readFile(disc.iso);
  const udf::Reader reader(fixtures::plainImageSource(disc.iso));
  const std::uint64_t entry = reader.findPath({"DATA", "LOGO.INT"})->at;
  for (int i = 0; i < 4; ++i) image[entry + GetParam().offset + i] = static_cast<std::uint8_t>(GetParam().value >> (8 * i));
  udf::sealDescriptor(image.data() + entry, kSector);
  writeFile(disc.iso, image);
  const RunResult result = put(disc.iso, "DATA/LOGO.INT", patternBytes(100, 15), disc.dir.path());
  std::string reason = GetParam().reason;
  if (const auto at = reason.find("{at}"); at != std::string::npos) reason.replace(at, 4, std::to_string(entry));
  EXPECT_EQ(result.status, GetParam().status);
  EXPECT_EQ(result.out, "error: " + disc.iso + ": " + reason + "\n");
  EXPECT_TRUE(readFile(disc.iso) == image);
}

INSTANTIATE_TEST_SUITE_P(
    , BridgeRefusal,
    ::testing::Values(
        RefusalCase{"ViewsDisagree", 180, 0, 3,
                    "the UDF tree holds no file with the data of /DATA/LOGO.INT; its ISO 9660 and UDF views disagree"},
        RefusalCase{"SharedEntry", 48, 2, 1,
                    "the UDF entry of /DATA/LOGO.INT counts 2 names, but the UDF tree holds 1; cannot tell which names a replacement would change"},
        RefusalCase{"EmbeddedData", 34, 0x0233, 1,
                    "UDF file entry at byte {at}: data embedded in the file entry"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RawCase {
  const char* name;
  cd::SectorMode mode;
  std::size_t size;
  bool moves;
};

class RawPut : public ::testing::TestWithParam<RawCase> {};

// The raw twin changes the same logical sectors as the plain image, each
// of them re-encoded, and every other raw sector stays byte for byte.
TEST_P(RawPut, MatchesThePlainTwinAndReencodesOnlyChangedSectors) {
  const auto& c = GetParam();
  BridgeDisc disc(c.mode);
  const Bytes plainBefore = readFile(disc.iso);
  const Bytes rawBefore = readFile(disc.bin);
  const Bytes data = patternBytes(c.size, 12);
  const RunResult plainRun = put(disc.iso, "DATA/LOGO.INT", data, disc.dir.path());
  ASSERT_EQ(plainRun.status, 0) << plainRun.out;
  const RunResult rawRun = put(disc.bin, "DATA/LOGO.INT", data, disc.dir.path());
  ASSERT_EQ(rawRun.status, 0) << rawRun.out;

  const Bytes plainAfter = readFile(disc.iso);
  const Bytes rawAfter = readFile(disc.bin);
  ASSERT_EQ(rawAfter.size() / kRaw, plainAfter.size() / kSector);
  ASSERT_EQ(rawAfter.size() % kRaw, 0u);
  const std::set<std::uint64_t> plainChanged = changedSectors(plainBefore, plainAfter, kSector);
  std::set<std::uint64_t> rawChanged = changedSectors(rawBefore, rawAfter, kRaw);
  const std::uint64_t oldSectors = rawBefore.size() / kRaw;
  for (std::uint64_t lba = 0; lba < rawAfter.size() / kRaw; ++lba) {
    const std::uint8_t* sector = rawAfter.data() + lba * kRaw;
    if (lba >= oldSectors || rawChanged.count(lba)) {
      EXPECT_TRUE(cd::sectorIsIntact(sector)) << "sector " << lba;
      EXPECT_EQ(cd::headerAddress(sector), lba);
    }
    EXPECT_TRUE(std::equal(plainAfter.begin() + lba * kSector, plainAfter.begin() + (lba + 1) * kSector,
                           sector + cd::userDataOffset(c.mode)))
        << "user data of sector " << lba;
  }
  for (auto it = rawChanged.begin(); it != rawChanged.end();) it = *it >= oldSectors ? rawChanged.erase(it) : ++it;
  std::set<std::uint64_t> plainInside;
  for (std::uint64_t sector : plainChanged)
    if (sector < oldSectors) plainInside.insert(sector);
  // Mode 2 may also change the end bits of a sector whose data stays.
  if (c.mode == cd::SectorMode::Mode1) {
    EXPECT_EQ(rawChanged, plainInside);
  }

  std::smatch match;
  const std::string listing = runOk({"cd-info", "--no-header", "--cue-file=" + disc.cue, "--iso9660"});
  ASSERT_TRUE(std::regex_search(listing, match,
                                std::regex("\\[LSN +(\\d+)\\] +" + std::to_string(c.size) + " .* LOGO.INT",
                                           std::regex::icase)))
      << listing;
  runOk({"cd-read", "--no-header", "--cue-file=" + disc.cue,
         c.mode == cd::SectorMode::Mode1 ? "--mode=m1f1" : "--mode=m2f1", "--start=" + match[1].str(),
         "--number=" + std::to_string((c.size + kSector - 1) / kSector), "--output-file=" + disc.dir / "iso.out"});
  Bytes isoSide = readFile(disc.dir / "iso.out");
  isoSide.resize(c.size);
  EXPECT_EQ(isoSide, data);
  runOk({"iso-read", "-U", "-i", disc.cue, "-e", "/DATA/LOGO.INT", "-o", disc.dir / "udf.out"});
  EXPECT_EQ(readFile(disc.dir / "udf.out"), data);
  runOk({tool(), "get", disc.bin, "OTHER/Long Name.bin", disc.dir / "other.out"});
  EXPECT_EQ(readFile(disc.dir / "other.out"), patternBytes(5000, 2));
}

INSTANTIATE_TEST_SUITE_P(
    , RawPut,
    ::testing::Values(RawCase{"Mode1InPlace", cd::SectorMode::Mode1, 4000, false},
                      RawCase{"Mode1Moved", cd::SectorMode::Mode1, 30000, true},
                      RawCase{"Mode2InPlace", cd::SectorMode::Mode2Form1, 4000, false},
                      RawCase{"Mode2Moved", cd::SectorMode::Mode2Form1, 30000, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A .bin whose data track is followed by an audio track cannot take an
// appended file: the sectors would land in the audio track.
TEST(RawPutAfterAudio, RelocationIsRefusedAndInPlaceStillWorks) {
  BridgeDisc disc(cd::SectorMode::Mode1);
  Bytes image = readFile(disc.bin);
  const Bytes audio = patternBytes(10 * kRaw, 19);
  image.insert(image.end(), audio.begin(), audio.end());
  writeFile(disc.bin, image);

  const RunResult moved = put(disc.bin, "DATA/LOGO.INT", patternBytes(30000, 20), disc.dir.path());
  EXPECT_EQ(moved.status, 6) << moved.out;
  EXPECT_EQ(lines(moved.out).back(), "error: " + disc.bin + ": another track (raw sector " + std::to_string(image.size() / kRaw - 10) +
                                         " is audio (no sync pattern)) follows the data track in the same file; the data track "
                                         "cannot grow without moving it, so nothing can be appended");
  EXPECT_TRUE(readFile(disc.bin) == image);
  const RunResult inPlace = put(disc.bin, "DATA/LOGO.INT", patternBytes(3000, 21), disc.dir.path());
  EXPECT_EQ(inPlace.status, 0) << inPlace.out;
}

// Mode 2 marks a file's last sector as the end of a record and of the file;
// the mark follows the new end.
TEST(RawMode2Put, TheEndOfFileMarkMovesToTheNewLastSector) {
  BridgeDisc disc(cd::SectorMode::Mode2Form1);
  const std::uint64_t first = lbaOf(disc.iso, "LOGO.INT");
  ASSERT_EQ(put(disc.bin, "DATA/LOGO.INT", patternBytes(1000, 13), disc.dir.path()).status, 0);
  const Bytes image = readFile(disc.bin);
  constexpr std::uint8_t kEnd = cd::kSubmodeEndOfRecord | cd::kSubmodeEndOfFile;
  EXPECT_EQ(image[first * kRaw + cd::kSubmodeAt] & kEnd, kEnd);
  EXPECT_EQ(image[(first + 2) * kRaw + cd::kSubmodeAt] & kEnd, 0);
}

// vcdimager stores the video in Mode 2 Form 2 sectors; such a file is
// refused for a host of data and the image stays byte for byte.
TEST(RawForm2Put, AFileInForm2SectorsIsRefused) {
  TempDir dir;
  const std::string bin = fixtures::buildVideoCd(dir.path());
  const Bytes before = readFile(bin);

  const RunResult result = put(bin, "MPEGAV/AVSEQ01.DAT", patternBytes(1000, 14), dir.path());
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_NE(result.out.find("MPEGAV/AVSEQ01.DAT is a file of Mode 2 Form 2 (audio or video) sectors, which have no "
                            "2048-byte form; put --raw writes such a file from its 2336-byte raw sectors, and"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(lines(result.out).size(), 1u) << result.out;
  EXPECT_EQ(readFile(bin), before);
}

// genisoimage -udf -iso-level 3 -allow-limited-size records a file of 4
// GiB or more whole in UDF and its size wrapped in ISO 9660: here a small
// file's ISO 9660 size is cut the same way. get and extract copy the whole
// file from the UDF tree, as 7-Zip reads it, and say so.
TEST(BridgeSizes, AFileLongerInUdfThanInIso9660IsCopiedFromUdf) {
  TempDir dir;
  const Bytes big = patternBytes(10000, 7);
  makeTree(dir / "tree", {{"BIG.DAT", big}, {"SMALL.TXT", patternBytes(10, 8)}});
  const std::string iso = dir / "disc.iso";
  genisoimage(iso, dir / "tree", {"-udf"});
  Bytes image = readFile(iso);
  const std::vector<std::uint64_t> names = findAll(image, "BIG.DAT;1");
  ASSERT_EQ(names.size(), 1u);
  const Bytes cut = both32(10000 - 8192);
  std::copy(cut.begin(), cut.end(), image.begin() + static_cast<std::ptrdiff_t>(names.front() - 33 + 10));
  writeFile(iso, image);
  const std::string line = iso + ": /BIG.DAT is 10000 bytes in the UDF tree and 1808 in ISO 9660, which cannot record its "
                                 "size whole: it is copied from the UDF tree\n";

  const RunResult got = run({tool(), "get", iso, "BIG.DAT", dir / "big"});
  ASSERT_EQ(got.status, 0) << got.out;
  EXPECT_EQ(got.out, line + iso + ": wrote BIG.DAT to " + dir / "big" + " (10000 bytes)\n");
  EXPECT_EQ(readFile(dir / "big"), big);

  const RunResult extracted = run({tool(), "extract", iso, dir / "out"});
  ASSERT_EQ(extracted.status, 0) << extracted.out;
  EXPECT_EQ(extracted.out, line + iso + ": extracted 2 files (10010 bytes) into " + dir / "out" + ", skipped 0 entries\n");
  EXPECT_EQ(readFile(dir / "out/BIG.DAT"), big);
  expectUdfReads(iso, {{"BIG.DAT", big}}, dir.path());
}

}  // namespace
}  // namespace repack::test
