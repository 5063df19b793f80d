// put on images made by genisoimage and xorriso: what changes in place,
// what a relocation changes, and that outside readers read the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "disc_fixtures.h"
#include "support.h"

namespace repack::test {
namespace {

constexpr std::uint64_t kSector = 2048;

std::uint64_t sectors(std::uint64_t bytes) { return (bytes + kSector - 1) / kSector; }

const TreeFiles& standardTree() {
  static const TreeFiles files{
      {"DATA/LOGO.INT", patternBytes(6000, 1)},
      {"DATA/TITLE.WP2", patternBytes(20, 2)},
      {"MOVIES/INTRO.XTR", patternBytes(20000, 3)},
      {"README.TXT", patternBytes(30, 4)},
      {"Long Name File.bin", patternBytes(5000, 5)},
      {"a/b/c/d/e/f/g/h/i/deep.bin", patternBytes(3000, 6)},
      {"boot/boot.img", patternBytes(2048, 7)},
  };
  return files;
}

// For images without Rock Ridge or Joliet: names that ISO 9660 keeps as they are.
const TreeFiles& plainTree() {
  static const TreeFiles files{
      {"DATA/LOGO.INT", patternBytes(6000, 1)},
      {"DATA/TITLE.WP2", patternBytes(20, 2)},
      {"MOVIES/INTRO.XTR", patternBytes(20000, 3)},
      {"README.TXT", patternBytes(30, 4)},
  };
  return files;
}

using fixtures::Maker;

struct Disc : fixtures::Disc {
  Disc(Maker maker, const std::vector<std::string>& options, TreeFiles tree = standardTree(),
       const std::vector<std::pair<std::string, std::string>>& hardLinks = {})
      : fixtures::Disc(std::move(tree), options, maker, hardLinks) {}

  // The tree as it should read after `name` got `data`.
  TreeFiles with(const std::string& name, const Bytes& data) const { return fixtures::Disc::with({{name, data}}); }

  RunResult put(const std::string& path, const Bytes& data, std::vector<std::string> options = {}) {
    std::vector<std::string> argv{tool(), "put"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {image, path, host(data)});
    return run(argv);
  }
};

const std::vector<std::string> kGenisoPlain{};
const std::vector<std::string> kGenisoRockJoliet{"-R", "-J", "-joliet-long"};
const std::vector<std::string> kGenisoBoot{"-R", "-J", "-b", "boot/boot.img", "-no-emul-boot", "-c", "boot/boot.cat"};
const std::vector<std::string> kXorrisoAllTrees{"-joliet", "on", "-compliance", "iso_9660_1999"};

// Where the original image holds `before` and the new one `after`.
std::set<std::uint64_t> fieldsChanged(const Bytes& original, const Bytes& now, const Bytes& before, const Bytes& after) {
  std::set<std::uint64_t> places;
  for (std::uint64_t at : findAll(original, before)) {
    if (at + after.size() <= now.size() && std::equal(after.begin(), after.end(), now.begin() + static_cast<std::ptrdiff_t>(at))) {
      places.insert(at);
    }
  }
  return places;
}

bool inside(const std::pair<std::uint64_t, std::uint64_t>& range, const std::set<std::uint64_t>& starts, std::uint64_t width) {
  return std::any_of(starts.begin(), starts.end(),
                     [&](std::uint64_t start) { return range.first >= start && range.second <= start + width; });
}

struct InPlaceCase {
  const char* name;
  Maker maker;
  std::vector<std::string> options;
  std::string typed;     // as the user types it
  std::string file;      // in the tree
  std::string listed;    // as isoinfo -R -l lists it
  std::string isoRead;   // path for iso-read; empty: skip (it cannot read it)
  std::size_t newSize;
  std::size_t records;   // one per tree that holds the file
  const TreeFiles& tree = standardTree();
};

void PrintTo(const InPlaceCase& c, std::ostream* out) { *out << c.name; }

class InPlacePut : public testing::TestWithParam<InPlaceCase> {};

TEST_P(InPlacePut, ChangesOnlyTheFileSectorsAndItsSizeFields) {
  const InPlaceCase& c = GetParam();
  Disc disc(c.maker, c.options, c.tree);
  const Bytes original = readFile(disc.image);
  const std::uint32_t lba = lbaOf(disc.image, c.listed);
  const std::size_t oldSize = std::find_if(disc.files.begin(), disc.files.end(), [&](const auto& f) { return f.first == c.file; })->second.size();
  const Bytes data = patternBytes(c.newSize, 99);

  const RunResult result = disc.put(c.typed, data);
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(lines(result.out), std::vector<std::string>{disc.image + ": replaced " + c.typed + " with " + disc.dir / "host.bin" +
                                                       " (" + std::to_string(c.newSize) + " bytes)"});

  const Bytes now = readFile(disc.image);
  ASSERT_EQ(now.size(), original.size());
  EXPECT_EQ(lbaOf(disc.image, c.listed), lba);
  Bytes oldFields = both32(lba), newFields = both32(lba);
  const Bytes oldSizeBytes = both32(static_cast<std::uint32_t>(oldSize)), newSizeBytes = both32(static_cast<std::uint32_t>(c.newSize));
  oldFields.insert(oldFields.end(), oldSizeBytes.begin(), oldSizeBytes.end());
  newFields.insert(newFields.end(), newSizeBytes.begin(), newSizeBytes.end());
  std::set<std::uint64_t> sizeFields;
  for (std::uint64_t at : fieldsChanged(original, now, oldFields, newFields)) sizeFields.insert(at + 8);
  if (oldSize != c.newSize) {
    EXPECT_EQ(sizeFields.size(), c.records);
  }
  const std::pair<std::uint64_t, std::uint64_t> fileSectors{lba * kSector, (lba + sectors(oldSize)) * kSector};
  for (const auto& range : differences(original, now)) {
    const bool inFile = range.first >= fileSectors.first && range.second <= fileSectors.second;
    EXPECT_TRUE(inFile || inside(range, sizeFields, 8)) << "bytes " << range.first << " to " << range.second << " changed";
  }

  expectTreeReads(disc.image, disc.with(c.file, data));
  EXPECT_TRUE(xorrisoExtract(disc.image, "/" + c.file) == data);
  if (!c.isoRead.empty()) {
    EXPECT_TRUE(isoReadExtract(disc.image, c.isoRead) == data);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InPlacePut,
    testing::Values(
        InPlaceCase{"PlainSmaller", Maker::Genisoimage, kGenisoPlain, "DATA/LOGO.INT", "DATA/LOGO.INT", "LOGO.INT;1", "/DATA/LOGO.INT;1", 5000, 1, plainTree()},
        InPlaceCase{"RockJolietFillsLastSector", Maker::Genisoimage, kGenisoRockJoliet, "/data/logo.int", "DATA/LOGO.INT", "LOGO.INT", "/DATA/LOGO.INT", 6144, 2},
        InPlaceCase{"SameSize", Maker::Genisoimage, kGenisoRockJoliet, "DATA/LOGO.INT", "DATA/LOGO.INT", "LOGO.INT", "/DATA/LOGO.INT", 6000, 2},
        InPlaceCase{"ToEmpty", Maker::Genisoimage, kGenisoRockJoliet, "README.TXT", "README.TXT", "README.TXT", "/README.TXT", 0, 2},
        InPlaceCase{"LongRockRidgeName", Maker::Genisoimage, kGenisoRockJoliet, "\\LONG NAME FILE.BIN", "Long Name File.bin", "Long Name File.bin", "", 4097, 2},
        InPlaceCase{"RelocatedDeepDirectory", Maker::Genisoimage, kGenisoRockJoliet, "a/b/c/d/e/f/g/h/i/deep.bin", "a/b/c/d/e/f/g/h/i/deep.bin", "deep.bin", "", 10, 2},
        InPlaceCase{"BootableImageOtherFile", Maker::Genisoimage, kGenisoBoot, "MOVIES/INTRO.XTR", "MOVIES/INTRO.XTR", "INTRO.XTR", "/MOVIES/INTRO.XTR", 18000, 2},
        // Its enhanced descriptor shares the primary tree: one record, patched once.
        InPlaceCase{"IsoLevel4SharedTree", Maker::Genisoimage, {"-iso-level", "4", "-R", "-J"}, "DATA/LOGO.INT", "DATA/LOGO.INT", "LOGO.INT", "/DATA/LOGO.INT", 4000, 2},
        InPlaceCase{"XorrisoThreeTrees", Maker::Xorriso, kXorrisoAllTrees, "DATA/LOGO.INT", "DATA/LOGO.INT", "LOGO.INT", "/DATA/LOGO.INT", 1, 3},
        InPlaceCase{"XorrisoDeep", Maker::Xorriso, kXorrisoAllTrees, "A/B/C/D/E/F/G/H/I/DEEP.BIN;1", "a/b/c/d/e/f/g/h/i/deep.bin", "deep.bin", "", 2500, 3}),
    [](const testing::TestParamInfo<InPlaceCase>& info) { return std::string(info.param.name); });

struct MoveCase {
  const char* name;
  Maker maker;
  std::vector<std::string> options;
  TreeFiles tree;
  std::string file;      // in the tree, typed as it stands
  std::string listed;    // as isoinfo -R -l lists it
  std::string isoinfoPath;  // for isoinfo -x (ISO 9660 names)
  std::size_t newSize;
  std::size_t trees;     // trees holding the file, each with its own descriptor
  std::string why;
  std::vector<std::pair<std::string, std::string>> hardLinks = {};
};

void PrintTo(const MoveCase& c, std::ostream* out) { *out << c.name; }

class MovingPut : public testing::TestWithParam<MoveCase> {};

// The relocated file sits at the first free sector, followed by the tail
// padding; only records, volume space sizes and the appended part change.
TEST_P(MovingPut, AppendsTheFileAndUpdatesEveryRecordAndVolumeSize) {
  const MoveCase& c = GetParam();
  Disc disc(c.maker, c.options, c.tree, c.hardLinks);
  const Bytes original = readFile(disc.image);
  const std::uint32_t oldLba = lbaOf(disc.image, c.listed);
  const std::uint64_t newLba = sectors(original.size());
  const Bytes data = patternBytes(c.newSize, 42);

  const RunResult result = disc.put(c.file, data);
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(lines(result.out).front(), "warning: " + disc.image + ": /" + c.file + " moves from LBA " + std::to_string(oldLba) +
                                            " to LBA " + std::to_string(newLba) + " because " + c.why +
                                            "; software that reads it by sector address will not find it");

  const Bytes now = readFile(disc.image);
  const std::uint64_t newSectors = newLba + sectors(c.newSize) + 150;
  EXPECT_EQ(now.size(), newSectors * kSector);
  EXPECT_EQ(lbaOf(disc.image, c.listed), newLba);
  EXPECT_NE(runOk({"isoinfo", "-d", "-i", disc.image}).find("Volume size is: " + std::to_string(newSectors) + "\n"), std::string::npos);

  std::set<std::uint64_t> records, spaceSizes;
  for (const auto& [first, end] : differences(original, Bytes(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(original.size())))) {
    const std::uint64_t sector = first / kSector, inSector = first % kSector;
    if (sector >= 16 && sector < 16 + 8 && inSector >= 80 && end <= sector * kSector + 88) {
      spaceSizes.insert(sector);
    } else {
      records.insert(first / 16);  // an extent and data length pair spans at most two 16-byte cells
    }
    EXPECT_LE(end - first, 16u) << "bytes " << first << " to " << end << " changed";
  }
  EXPECT_EQ(spaceSizes.size(), c.trees);
  EXPECT_GE(records.size(), c.trees);
  Bytes appended(now.begin() + static_cast<std::ptrdiff_t>(newLba * kSector), now.end());
  Bytes expectedTail = data;
  expectedTail.resize(appended.size(), 0);
  EXPECT_TRUE(appended == expectedTail);

  expectTreeReads(disc.image, disc.with(c.file, data));
  EXPECT_TRUE(isoinfoExtract(disc.image, c.isoinfoPath, "") == data);
  if (c.trees > 1) {
    EXPECT_TRUE(isoinfoExtract(disc.image, "/" + c.file, "-J") == data);
  }
  EXPECT_TRUE(isoReadExtract(disc.image, "/" + c.file) == data);
}

const TreeFiles kSharedTree{{"DATA/ONE.BIN", patternBytes(3000, 8)}, {"DATA/TWO.BIN", patternBytes(3000, 8)},
                            {"DATA/ZERO.BIN", {}}, {"DATA/ALSO0.BIN", {}}, {"README.TXT", patternBytes(100, 9)}};

INSTANTIATE_TEST_SUITE_P(
    Cases, MovingPut,
    testing::Values(
        MoveCase{"Larger", Maker::Genisoimage, kGenisoRockJoliet, standardTree(), "DATA/LOGO.INT", "LOGO.INT", "/DATA/LOGO.INT;1", 9000, 2,
                 "it needs 5 sectors and owns 3"},
        MoveCase{"SharedDataGenisoimage", Maker::Genisoimage, kGenisoRockJoliet, kSharedTree, "DATA/ONE.BIN", "ONE.BIN", "/DATA/ONE.BIN;1", 100, 2,
                 "its sectors are shared with /DATA/TWO.BIN in the primary tree", {{"DATA/TWO.BIN", "DATA/ONE.BIN"}}},
        MoveCase{"SharedDataXorriso", Maker::Xorriso, {"-joliet", "on", "-compliance", "iso_9660_1999"}, kSharedTree, "DATA/TWO.BIN", "TWO.BIN",
                 "/DATA/TWO.BIN;1", 2048, 3, "its sectors are shared with /DATA/ONE.BIN in the primary tree",
                 {{"DATA/TWO.BIN", "DATA/ONE.BIN"}}},
        MoveCase{"EmptyFile", Maker::Genisoimage, kGenisoRockJoliet, kSharedTree, "DATA/ZERO.BIN", "ZERO.BIN", "/DATA/ZERO.BIN;1", 10, 2,
                 "it owns no sectors"},
        MoveCase{"XorrisoThreeTrees", Maker::Xorriso, kXorrisoAllTrees, standardTree(), "MOVIES/INTRO.XTR", "INTRO.XTR", "/MOVIES/INTRO.XTR;1",
                 30000, 3, "it needs 15 sectors and owns 10"}),
    [](const testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

// Two hard-linked files whose ISO 9660 and Joliet names differ: which
// Joliet record belongs to which primary one cannot be told.
TEST(MovingPut, RefusesWhenTheFileCannotBeToldFromItsHardLink) {
  Disc disc(Maker::Genisoimage, {"-J"}, {{"Long Name One.bin", patternBytes(3000, 1)}, {"Long Name Two.bin", {}}},
            {{"Long Name Two.bin", "Long Name One.bin"}});
  const Bytes original = readFile(disc.image);
  const RunResult result = disc.put("Long Name One.bin", patternBytes(100, 2));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "error: " + disc.image + ": cannot tell which of the 2 records at LBA " + std::to_string(lbaOf(disc.image, "LONG_NAM.BIN;1")) +
                            " in the primary tree belongs to /Long Name One.bin\n");
  EXPECT_TRUE(readFile(disc.image) == original);
}

// Offsets past 4 GiB: the image is made sparse so that the test stays cheap.
TEST(MovingPut, AppendsPastFourGibibytes) {
  Disc disc(Maker::Genisoimage, kGenisoRockJoliet);
  const std::uint64_t length = 5ull << 30;
  std::filesystem::resize_file(disc.image, length);
  const Bytes data = patternBytes(9000, 5);
  const RunResult result = disc.put("DATA/LOGO.INT", data);
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(lbaOf(disc.image, "LOGO.INT"), length / kSector);
  EXPECT_EQ(std::filesystem::file_size(disc.image), length + (sectors(data.size()) + 150) * kSector);
  EXPECT_TRUE(xorrisoExtract(disc.image, "/DATA/LOGO.INT") == data);
  EXPECT_TRUE(isoinfoExtract(disc.image, "/DATA/LOGO.INT;1", "") == data);
}

TEST(MovingPut, NoRelocateRefusesAndLeavesTheImageAlone) {
  Disc disc(Maker::Genisoimage, kGenisoRockJoliet);
  const Bytes original = readFile(disc.image);
  const RunResult result = disc.put("DATA/LOGO.INT", patternBytes(9000, 1), {"--no-relocate"});
  EXPECT_EQ(result.status, 6);
  EXPECT_EQ(result.out, "error: " + disc.image + ": /DATA/LOGO.INT cannot be replaced in place (it needs 5 sectors and owns 3)" +
                            " and --no-relocate forbids moving it\n");
  EXPECT_TRUE(readFile(disc.image) == original);
}

TEST(MovingPut, DryRunListsTheChangesAndWritesNothing) {
  Disc disc(Maker::Genisoimage, kGenisoRockJoliet);
  const Bytes original = readFile(disc.image);
  const RunResult result = disc.put("DATA/LOGO.INT", patternBytes(9000, 1), {"--dry-run"});
  EXPECT_EQ(result.status, 0);
  const std::vector<std::string> out = lines(result.out);
  ASSERT_GE(out.size(), 3u);
  EXPECT_NE(out.front().find(" moves from LBA "), std::string::npos);
  EXPECT_EQ(out.back(), disc.image + ": dry run, nothing written");
  const auto wouldWrite = std::count_if(out.begin(), out.end(), [](const std::string& line) { return line.find(": would write ") != std::string::npos; });
  EXPECT_EQ(wouldWrite, 1 + 2 + 2);  // the data, two records, two volume space sizes
  EXPECT_TRUE(readFile(disc.image) == original);
  EXPECT_FALSE(exists(disc.image + ".repack-journal"));
}

// Hybrid images for USB boot keep their partition table as it was.
TEST(MovingPut, SaysThatAPartitionTableDoesNotCoverTheMovedFile) {
  Disc disc(Maker::Genisoimage, kGenisoRockJoliet);
  Bytes image = readFile(disc.image);
  image[446 + 4] = 0x17;  // one non-empty MBR entry
  image[510] = 0x55;
  image[511] = 0xAA;
  writeFile(disc.image, image);
  const RunResult result = disc.put("DATA/LOGO.INT", patternBytes(9000, 1));
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(lines(result.out).at(1), "warning: " + disc.image + ": the partition table in the system area is left alone; its partitions do not cover the moved file");
  const Bytes now = readFile(disc.image);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 32768, now.begin()));
}

// What xorriso reports of the first boot image: load size and LBA.
std::pair<int, std::uint32_t> bootImageEntry(const std::string& image) {
  for (const std::string& line : lines(runOk({"xorriso", "-indev", image, "-report_el_torito", "plain"}))) {
    if (line.rfind("El Torito boot img :", 0) != 0) continue;
    std::istringstream fields(line.substr(20));
    std::string n, platform, bootable, emulation, segment, hdpt;
    int loadSize = 0;
    std::uint32_t lba = 0;
    fields >> n >> platform >> bootable >> emulation >> segment >> hdpt >> loadSize >> lba;
    return {loadSize, lba};
  }
  ADD_FAILURE() << "xorriso reports no boot image in " << image;
  return {0, 0};
}

struct BootCase {
  const char* name;
  std::vector<std::string> loadSize;  // extra genisoimage options
  std::size_t bootSize;
  std::size_t newSize;
  int loadSizeAfter;   // in 512-byte sectors
  bool moves;
};

void PrintTo(const BootCase& c, std::ostream* out) { *out << c.name; }

class BootImagePut : public testing::TestWithParam<BootCase> {};

TEST_P(BootImagePut, KeepsTheBootCatalogRight) {
  const BootCase& c = GetParam();
  TreeFiles tree = standardTree();
  tree.back().second = patternBytes(c.bootSize, 7);
  std::vector<std::string> options = kGenisoBoot;
  options.insert(options.end(), c.loadSize.begin(), c.loadSize.end());
  Disc disc(Maker::Genisoimage, options, tree);
  const Bytes original = readFile(disc.image);
  const std::uint32_t oldLba = lbaOf(disc.image, "boot.img");
  const std::uint32_t catalogLba = lbaOf(disc.image, "boot.cat");
  const Bytes data = patternBytes(c.newSize, 77);

  const RunResult result = disc.put("boot/boot.img", data);
  ASSERT_EQ(result.status, 0) << result.out;
  const std::uint32_t newLba = c.moves ? static_cast<std::uint32_t>(sectors(original.size())) : oldLba;
  EXPECT_EQ(bootImageEntry(disc.image), std::make_pair(c.loadSizeAfter, newLba));
  EXPECT_EQ(lbaOf(disc.image, "boot.img"), newLba);
  expectTreeReads(disc.image, disc.with("boot/boot.img", data));
  const Bytes now = readFile(disc.image);
  for (const auto& [first, end] : differences(original, now)) {
    const bool inCatalog = first >= catalogLba * kSector && end <= (catalogLba + 1) * kSector;
    if (inCatalog) {
      EXPECT_GE(first, catalogLba * kSector + 32 + 6) << "only the default entry's count and RBA may change";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BootImagePut,
    testing::Values(BootCase{"SameSizeInPlace", {}, 2048, 2048, 4, false},
                    BootCase{"FullLoadFollowsSmallerFile", {}, 2048, 1000, 2, false},
                    BootCase{"FullLoadFollowsMovedFile", {}, 2048, 5000, 10, true},
                    BootCase{"PartialLoadKept", {"-boot-load-size", "4"}, 8192, 9000, 4, true}),
    [](const testing::TestParamInfo<BootCase>& info) { return std::string(info.param.name); });

// A floppy image's size is the emulated disk's: any other size cannot boot.
TEST(BootImagePut, EmulatedDiskImageKeepsItsSize) {
  TreeFiles tree = standardTree();
  tree.back().second = patternBytes(1474560, 7);
  Disc disc(Maker::Genisoimage, {"-R", "-b", "boot/boot.img", "-c", "boot/boot.cat"}, tree);
  const Bytes original = readFile(disc.image);
  const RunResult refused = disc.put("boot/boot.img", patternBytes(1474560 - 2048, 8));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "error: " + disc.image + ": /boot/boot.img is an emulated-disk boot image; its replacement must keep its size of 1474560 bytes\n");
  EXPECT_TRUE(readFile(disc.image) == original);

  const Bytes sameSize = patternBytes(1474560, 9);
  const RunResult replaced = disc.put("boot/boot.img", sameSize);
  ASSERT_EQ(replaced.status, 0) << replaced.out;
  EXPECT_TRUE(xorrisoExtract(disc.image, "/boot/boot.img") == sameSize);
  EXPECT_EQ(readFile(disc.image).size(), original.size());
}

TEST(BootImagePut, RefusesToReplaceTheBootCatalog) {
  Disc disc(Maker::Genisoimage, kGenisoBoot);
  const Bytes original = readFile(disc.image);
  const RunResult result = disc.put("boot/boot.cat", patternBytes(100, 1));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "error: " + disc.image + ": /boot/boot.cat is the El Torito boot catalog, which this tool does not replace\n");
  EXPECT_TRUE(readFile(disc.image) == original);
}

// A Joliet directory record that points at the primary tree's directory
// makes both trees show the same on-disc records: each is patched once.
TEST(SharedDirectoryPut, ARecordSeenFromTwoTreesIsPatchedOnce) {
  Disc disc(Maker::Genisoimage, {"-R", "-J"}, plainTree());
  Bytes bytes = readFile(disc.image);
  auto le32 = [&](std::uint64_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  };
  const std::uint64_t primaryRoot = le32(16 * kSector + 156 + 2) * kSector;
  const std::uint64_t jolietRoot = le32(17 * kSector + 156 + 2) * kSector;
  auto recordNamed = [&](std::uint64_t directory, const Bytes& name) {
    for (std::uint64_t at : findAll(bytes, name)) {
      if (at >= directory + 33 && at < directory + kSector && bytes[at - 1] == name.size()) return at - 33;
    }
    ADD_FAILURE() << "no such record";
    return std::uint64_t{0};
  };
  const std::uint64_t primaryData = recordNamed(primaryRoot, {'D', 'A', 'T', 'A'});
  const std::uint64_t jolietData = recordNamed(jolietRoot, {0, 'D', 0, 'A', 0, 'T', 0, 'A'});
  std::copy(bytes.begin() + primaryData + 2, bytes.begin() + primaryData + 18, bytes.begin() + jolietData + 2);
  writeFile(disc.image, bytes);

  const Bytes data = patternBytes(5000, 21);
  const RunResult result = disc.put("DATA/LOGO.INT", data);
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out.find("moves"), std::string::npos) << result.out;
  EXPECT_TRUE(xorrisoExtract(disc.image, "/DATA/LOGO.INT") == data);
}

// genisoimage gives an empty file the boot catalog's LBA; the file owns no
// sector of it, so it moves like any empty file and the catalog stays.
TEST(BootImagePut, AnEmptyFileAtTheCatalogsLbaMovesAndTheCatalogStays) {
  TreeFiles tree = standardTree();
  tree.push_back({"empty.dat", Bytes{}});
  Disc disc(Maker::Genisoimage, kGenisoBoot, tree);
  const std::uint32_t catalogLba = lbaOf(disc.image, "boot.cat");
  ASSERT_EQ(lbaOf(disc.image, "empty.dat"), catalogLba) << "the fixture no longer shows the case";
  const Bytes original = readFile(disc.image);
  const std::pair<int, std::uint32_t> bootEntry = bootImageEntry(disc.image);
  const Bytes data = patternBytes(100, 12);

  const RunResult result = disc.put("empty.dat", data);
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(lbaOf(disc.image, "empty.dat"), sectors(original.size()));
  EXPECT_EQ(bootImageEntry(disc.image), bootEntry);
  const Bytes now = readFile(disc.image);
  EXPECT_TRUE(std::equal(original.begin() + catalogLba * kSector, original.begin() + (catalogLba + 1) * kSector,
                         now.begin() + catalogLba * kSector));
  expectTreeReads(disc.image, disc.with("empty.dat", data));
}

}  // namespace
}  // namespace repack::test

namespace repack::test {
namespace {

// A file moved to the end of the image is followed only by the tail
// padding: a larger version then grows at the same LBA, and the image grows
// by the difference only.
TEST(GrowingPut, AFileAtTheEndGrowsInPlaceAndTheImageByTheDifference) {
  Disc disc(Maker::Genisoimage, {"-R", "-J"}, plainTree());
  const Bytes first = patternBytes(30000, 50);
  ASSERT_EQ(disc.put("DATA/LOGO.INT", first).status, 0);
  const std::uint32_t lba = lbaOf(disc.image, "LOGO.INT");
  const std::uint64_t sizeAfterMove = readFile(disc.image).size();

  const Bytes second = patternBytes(50000, 51);
  const RunResult grown = disc.put("DATA/LOGO.INT", second);
  ASSERT_EQ(grown.status, 0) << grown.out;
  EXPECT_EQ(lines(grown.out).front(), disc.image + ": /DATA/LOGO.INT grows in place at LBA " + std::to_string(lba) +
                                          " from 15 to 25 sectors; the image grows to " +
                                          std::to_string(lba + 25 + 150) + " sectors");
  EXPECT_EQ(grown.out.find("warning: "), std::string::npos);
  EXPECT_EQ(lbaOf(disc.image, "LOGO.INT"), lba);
  EXPECT_EQ(readFile(disc.image).size(), sizeAfterMove + (sectors(50000) - sectors(30000)) * kSector);
  EXPECT_NE(runOk({"isoinfo", "-d", "-i", disc.image}).find("Volume size is: " + std::to_string(lba + 25 + 150) + "\n"),
            std::string::npos);
  EXPECT_TRUE(isoinfoExtract(disc.image, "/DATA/LOGO.INT;1", "") == second);
  EXPECT_TRUE(isoinfoExtract(disc.image, "/DATA/LOGO.INT", "-J") == second);
  expectTreeReads(disc.image, disc.with("DATA/LOGO.INT", second));
}

// Trying a mod again and again must not leave a copy per try.
TEST(GrowingPut, TenPutsOfAGrowingFileLeaveOneCopy) {
  Disc disc(Maker::Genisoimage, {"-R", "-J"}, plainTree());
  const std::uint64_t original = readFile(disc.image).size();
  Bytes data;
  for (unsigned round = 1; round <= 10; ++round) {
    data = patternBytes(6000 + round * 3000, 60 + round);
    const RunResult result = disc.put("DATA/LOGO.INT", data);
    ASSERT_EQ(result.status, 0) << result.out;
  }
  EXPECT_LE(readFile(disc.image).size(), original + (sectors(data.size()) + 150) * kSector);
  expectTreeReads(disc.image, disc.with("DATA/LOGO.INT", data));
}

// A file that shrank in place keeps the sectors after it to the image's
// end: growing back into them changes the image's length by nothing, and
// neither the line nor the dry run says that it grows.
TEST(GrowingPut, GrowingBackIntoItsOwnSectorsKeepsTheImageLength) {
  Disc disc(Maker::Genisoimage, {"-R", "-J"}, plainTree());
  ASSERT_EQ(disc.put("DATA/LOGO.INT", patternBytes(50000, 80)).status, 0);
  ASSERT_EQ(disc.put("DATA/LOGO.INT", patternBytes(3000, 81)).status, 0);
  const std::uint32_t lba = lbaOf(disc.image, "LOGO.INT");
  const std::uint64_t length = readFile(disc.image).size();

  const Bytes larger = patternBytes(40000, 82);
  const RunResult dry = disc.put("DATA/LOGO.INT", larger, {"--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.out;
  EXPECT_EQ(dry.out.find("would grow the image"), std::string::npos) << dry.out;
  const RunResult grown = disc.put("DATA/LOGO.INT", larger);
  ASSERT_EQ(grown.status, 0) << grown.out;
  EXPECT_EQ(lines(grown.out).front(), disc.image + ": /DATA/LOGO.INT grows in place at LBA " + std::to_string(lba) +
                                          " from 2 to 20 sectors; the image keeps its " + std::to_string(length / kSector) +
                                          " sectors");
  EXPECT_EQ(readFile(disc.image).size(), length);
  expectTreeReads(disc.image, disc.with("DATA/LOGO.INT", larger));
}

// Data that no directory names after the file (streamed data of a game
// disc) is not padding: the file moves instead, and that data stays.
TEST(GrowingPut, UnnamedDataAfterTheFileMakesItMoveAndStays) {
  Disc disc(Maker::Genisoimage, {"-R", "-J"}, plainTree());
  ASSERT_EQ(disc.put("DATA/LOGO.INT", patternBytes(30000, 70)).status, 0);
  const std::uint32_t lba = lbaOf(disc.image, "LOGO.INT");
  Bytes image = readFile(disc.image);
  const std::uint64_t streamedAt = (lba + 15 + 100) * kSector;
  const Bytes streamed = patternBytes(kSector, 71);
  std::copy(streamed.begin(), streamed.end(), image.begin() + static_cast<std::ptrdiff_t>(streamedAt));
  writeFile(disc.image, image);

  const Bytes larger = patternBytes(40000, 72);
  const RunResult result = disc.put("DATA/LOGO.INT", larger);
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(lines(result.out).front().rfind("warning: " + disc.image + ": /DATA/LOGO.INT moves from LBA " + std::to_string(lba), 0), 0u)
      << result.out;
  EXPECT_GT(lbaOf(disc.image, "LOGO.INT"), lba);
  const Bytes now = readFile(disc.image);
  EXPECT_TRUE(std::equal(streamed.begin(), streamed.end(), now.begin() + static_cast<std::ptrdiff_t>(streamedAt)));
  EXPECT_TRUE(xorrisoExtract(disc.image, "/DATA/LOGO.INT") == larger);
}

}  // namespace
}  // namespace repack::test
