// put on images made by genisoimage and xorriso: what changes in place,
// what a relocation changes, and that outside readers read the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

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

enum class Maker { Genisoimage, Xorriso };

struct Disc {
  TempDir dir;
  std::string image = dir / "disc.iso";
  TreeFiles files;

  Disc(Maker maker, const std::vector<std::string>& options, TreeFiles tree = standardTree()) : files(std::move(tree)) {
    makeTree(dir / "tree", files);
    if (maker == Maker::Genisoimage) {
      genisoimage(image, dir / "tree", options);
    } else {
      xorrisoImage(image, dir / "tree", options);
    }
  }

  // The tree as it should read after `name` got `data`.
  TreeFiles with(const std::string& name, const Bytes& data) const {
    TreeFiles expected = files;
    for (auto& [file, bytes] : expected) {
      if (file == name) bytes = data;
    }
    return expected;
  }

  RunResult put(const std::string& path, const Bytes& data, std::vector<std::string> options = {}) {
    writeFile(dir / "host.bin", data);
    std::vector<std::string> argv{tool(), "put"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {image, path, dir / "host.bin"});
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
        InPlaceCase{"XorrisoThreeTrees", Maker::Xorriso, kXorrisoAllTrees, "DATA/LOGO.INT", "DATA/LOGO.INT", "LOGO.INT", "/DATA/LOGO.INT", 1, 3},
        InPlaceCase{"XorrisoDeep", Maker::Xorriso, kXorrisoAllTrees, "A/B/C/D/E/F/G/H/I/DEEP.BIN;1", "a/b/c/d/e/f/g/h/i/deep.bin", "deep.bin", "", 2500, 3}),
    [](const testing::TestParamInfo<InPlaceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace repack::test
