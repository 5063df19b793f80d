// ISOLINUX images after a put: the boot information table read back field
// by field, and the image booted as a CD in qemu, with the old copy of the
// loader wiped, so that only the new one can be what boots.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "disc_fixtures.h"
#include "support.h"

namespace repack::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSector = 2048;
constexpr std::uint32_t kPvdLba = 16;
constexpr char kLoader[] = "/isolinux/isolinux.bin";

// Debian's packages isolinux and syslinux-common.
constexpr char kIsolinuxBin[] = "/usr/lib/ISOLINUX/isolinux.bin";
constexpr char kModules[] = "/usr/lib/syslinux/modules/bios/";

// Prints a probe line on the serial console through cat.c32, then reboots,
// which stops a qemu started with -no-reboot.
constexpr char kConfig[] =
    "SERIAL 0 115200\n"
    "PROMPT 0\n"
    "TIMEOUT 1\n"
    "DEFAULT probe\n"
    "ONTIMEOUT reboot\n"
    "LABEL probe\n"
    "  COM32 cat.c32\n"
    "  APPEND probe.txt\n"
    "LABEL reboot\n"
    "  COM32 reboot.c32\n";
constexpr char kProbeLine[] = "repack boot probe: isolinux loaded and read its config";

std::uint32_t le32At(const Bytes& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}

// An ISOLINUX tree: the loader, the modules the config runs, the config.
void makeIsolinuxTree(const std::string& root) {
  ASSERT_TRUE(exists(kIsolinuxBin)) << kIsolinuxBin << " is missing: install the Debian package isolinux";
  makeTree(root, {{"isolinux/isolinux.cfg", Bytes(kConfig, kConfig + sizeof kConfig - 1)},
                  {"isolinux/probe.txt", Bytes(std::begin(kProbeLine), std::end(kProbeLine) - 1)},
                  {"README.TXT", patternBytes(3000, 1)}});
  fs::copy_file(kIsolinuxBin, root + "/isolinux/isolinux.bin");
  for (const char* module : {"ldlinux.c32", "libcom32.c32", "cat.c32", "reboot.c32"}) {
    const std::string from = std::string(kModules) + module;
    ASSERT_TRUE(exists(from)) << from << " is missing: install the Debian package syslinux-common";
    fs::copy_file(from, root + "/isolinux/" + module);
  }
}

enum class Maker { Genisoimage, Xorriso };

const std::vector<std::string> kBootOptions{"-R", "-J", "-b", "isolinux/isolinux.bin", "-c", "isolinux/boot.cat",
                                            "-no-emul-boot", "-boot-load-size", "4", "-boot-info-table"};

void masterIsolinux(Maker maker, const std::string& image, const std::string& tree, std::vector<std::string> extra) {
  std::vector<std::string> argv = maker == Maker::Genisoimage
                                      ? std::vector<std::string>{"genisoimage", "-quiet"}
                                      : std::vector<std::string>{"xorriso", "-as", "mkisofs", "-quiet"};
  argv.insert(argv.end(), kBootOptions.begin(), kBootOptions.end());
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {"-o", image, tree});
  runOk(argv);
}

// The loader as another image carries it: mastered with a large file
// before it, so that its table names a sector far from where it lies here.
Bytes loaderOfAnotherImage(const TempDir& dir) {
  makeIsolinuxTree(dir / "other");
  writeFile(dir / "other/AAA/FILLER.DAT", patternBytes(3 << 20, 2));
  writeFile(dir / "order", dir / "other/AAA/FILLER.DAT 100\n");
  masterIsolinux(Maker::Genisoimage, dir / "other.iso", dir / "other", {"-sort", dir / "order"});
  return xorrisoExtract(dir / "other.iso", kLoader);
}

// The serial console of a PC that boots the image as a CD, until the
// probe config reboots it (half a second) or 15 seconds have passed.
std::string serialOfBoot(const std::string& image) {
  TempDir dir;
  const RunResult result =
      run({"timeout", "15", "qemu-system-i386", "-nodefaults", "-no-user-config", "-display", "none", "-m", "32",
           "-cdrom", image, "-boot", "d", "-no-reboot", "-monitor", "none", "-serial", "file:" + dir / "serial"});
  EXPECT_NE(result.status, 127) << "qemu-system-i386 is missing: install the Debian package qemu-system-x86";
  EXPECT_NE(result.status, 124) << "qemu did not stop within 15 seconds";
  const Bytes serial = readFile(dir / "serial");
  return std::string(serial.begin(), serial.end());
}

void wipeSectors(const std::string& image, std::uint64_t first, std::uint64_t count) {
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(first * kSector));
  const Bytes zeros(count * kSector, 0);
  file.write(reinterpret_cast<const char*>(zeros.data()), static_cast<std::streamsize>(zeros.size()));
  ASSERT_TRUE(file.good()) << "cannot wipe sectors of " << image;
}

enum class Layout { Plain, UdfBridge, RawMode1, RawMode2Form1 };
enum class NewLoader { GrownCopy, FromAnotherImage };

struct BootCase {
  const char* name;
  Maker maker;
  Layout layout;
  NewLoader loader;
};

void PrintTo(const BootCase& c, std::ostream* out) { *out << c.name; }

bool isRaw(Layout layout) { return layout == Layout::RawMode1 || layout == Layout::RawMode2Form1; }

// The image as 2048-byte sectors, read out of a raw one by libcdio.
void rawToIso(const std::string& cue, const std::string& bin, Layout layout, const std::string& iso) {
  const std::uint64_t sectors = fs::file_size(bin) / 2352;
  runOk({"cd-read", "--no-header", "--cue-file=" + cue, layout == Layout::RawMode1 ? "--mode=m1f1" : "--mode=m2f1",
         "--start=0", "--number=" + std::to_string(sectors), "--output-file=" + iso});
}

class LoaderPut : public testing::TestWithParam<BootCase> {};

// A grown copy of the image's own loader moves (the reported case); one
// taken from another image fits in place, its table naming the other
// image's sectors. Either way only a table for the new place boots.
TEST_P(LoaderPut, WritesTheTableForTheNewPlaceAndBootsFromItAlone) {
  const BootCase& c = GetParam();
  TempDir dir;
  makeIsolinuxTree(dir / "tree");
  const std::string iso = dir / "disc.iso";
  masterIsolinux(c.maker, iso, dir / "tree", c.layout == Layout::UdfBridge ? std::vector<std::string>{"-udf"}
                                                                             : std::vector<std::string>{});
  const Bytes mastered = xorrisoExtract(iso, kLoader);
  const std::uint32_t oldLba = lbaOf(iso, "isolinux.bin");
  ASSERT_EQ(le32At(mastered, 12), oldLba);

  Bytes loader = mastered;
  if (c.loader == NewLoader::GrownCopy) {
    loader.resize(loader.size() + 8192, 0);
  } else {
    loader = loaderOfAnotherImage(dir);
    ASSERT_EQ(loader.size(), mastered.size());
    ASSERT_GT(le32At(loader, 12), fs::file_size(iso) / kSector) << "the other image's table must name no sector here";
  }
  writeFile(dir / "loader.bin", loader);

  std::string image = iso;
  if (isRaw(c.layout)) {
    image = dir / "disc.bin";
    fixtures::isoToRaw(iso, image, dir / "disc.cue",
                       c.layout == Layout::RawMode1 ? cd::SectorMode::Mode1 : cd::SectorMode::Mode2Form1);
  }
  const RunResult result = run({tool(), "put", image, kLoader, dir / "loader.bin"});
  ASSERT_EQ(result.status, 0) << result.out;

  std::string booted = iso;
  if (isRaw(c.layout)) {
    booted = dir / "read-back.iso";
    rawToIso(dir / "disc.cue", image, c.layout, booted);
  }
  const std::uint32_t newLba = lbaOf(booted, "isolinux.bin");
  EXPECT_EQ(newLba != oldLba, c.loader == NewLoader::GrownCopy);
  const std::string note = image + ": the boot information table of " + kLoader + " is refreshed for LBA " +
                           std::to_string(newLba) + " and " + std::to_string(loader.size()) + " bytes";
  const std::vector<std::string> said = lines(result.out);
  EXPECT_TRUE(std::find(said.begin(), said.end(), note) != said.end()) << result.out;

  const Bytes now = xorrisoExtract(booted, kLoader);
  ASSERT_EQ(now.size(), loader.size());
  EXPECT_EQ(le32At(now, 8), kPvdLba);
  EXPECT_EQ(le32At(now, 12), newLba);
  EXPECT_EQ(le32At(now, 16), loader.size());
  EXPECT_EQ(le32At(now, 20), le32At(mastered, 20)) << "appended zeros and another image's table leave the sum as mastered";
  EXPECT_EQ(Bytes(now.begin() + 24, now.begin() + 64), Bytes(40, 0));
  EXPECT_TRUE(std::equal(now.begin(), now.begin() + 8, loader.begin()));
  EXPECT_TRUE(std::equal(now.begin() + 64, now.end(), loader.begin() + 64));
  if (c.layout == Layout::UdfBridge) {
    runOk({"iso-read", "-U", "-i", booted, "-e", kLoader, "-o", dir / "through-udf"});
    EXPECT_EQ(readFile(dir / "through-udf"), now) << "read through UDF";
  }

  if (newLba != oldLba) wipeSectors(booted, oldLba, (mastered.size() + kSector - 1) / kSector);
  const std::string serial = serialOfBoot(booted);
  EXPECT_TRUE(serial.find(kProbeLine) != std::string::npos) << "no probe line; the serial console said:\n" << serial;
}

INSTANTIATE_TEST_SUITE_P(
    , LoaderPut,
    testing::Values(BootCase{"PlainMoved", Maker::Genisoimage, Layout::Plain, NewLoader::GrownCopy},
                    BootCase{"PlainInPlace", Maker::Xorriso, Layout::Plain, NewLoader::FromAnotherImage},
                    BootCase{"UdfBridgeMoved", Maker::Genisoimage, Layout::UdfBridge, NewLoader::GrownCopy},
                    BootCase{"UdfBridgeInPlace", Maker::Genisoimage, Layout::UdfBridge, NewLoader::FromAnotherImage},
                    BootCase{"RawMode1Moved", Maker::Genisoimage, Layout::RawMode1, NewLoader::GrownCopy},
                    BootCase{"RawMode2Form1InPlace", Maker::Xorriso, Layout::RawMode2Form1, NewLoader::FromAnotherImage}),
    [](const testing::TestParamInfo<BootCase>& info) { return std::string(info.param.name); });

struct PlainIsolinux {
  TempDir dir;
  std::string image = dir / "disc.iso";
  PlainIsolinux() {
    makeIsolinuxTree(dir / "tree");
    masterIsolinux(Maker::Genisoimage, image, dir / "tree", {});
  }
};

TEST(IsolinuxPut, DryRunListsTheTableAsAChangeOfItsOwn) {
  PlainIsolinux disc;
  const Bytes original = readFile(disc.image);
  Bytes loader = xorrisoExtract(disc.image, kLoader);
  loader.resize(loader.size() + 8192, 0);
  writeFile(disc.dir / "loader.bin", loader);

  const RunResult result = run({tool(), "put", "--dry-run", disc.image, kLoader, disc.dir / "loader.bin"});
  ASSERT_EQ(result.status, 0) << result.out;
  const std::uint64_t newLba = original.size() / kSector;  // appended at the end
  const std::string at = disc.image + ": would write ";
  const std::string data = std::string("data of ") + kLoader + ", 47104 bytes zero-padded to 23 sectors";
  const std::vector<std::string> expected{
      at + "8 bytes at byte " + std::to_string(newLba * kSector) + ": " + data,
      at + "56 bytes at byte " + std::to_string(newLba * kSector + 8) + ": boot information table of " + kLoader,
      at + "47040 bytes at byte " + std::to_string(newLba * kSector + 64) + ": " + data};
  const std::vector<std::string> said = lines(result.out);
  const auto first = std::find(said.begin(), said.end(), expected.front());
  ASSERT_TRUE(first != said.end()) << result.out;
  EXPECT_EQ(std::vector<std::string>(first, std::min(first + 3, said.end())), expected);
  EXPECT_TRUE(std::find(said.begin(), said.end(), disc.image + ": the boot information table of " + kLoader +
                                                      " is refreshed for LBA " + std::to_string(newLba) +
                                                      " and 47104 bytes") != said.end())
      << result.out;
  EXPECT_EQ(readFile(disc.image), original);
}

// Only a boot image the catalog names gets a table: a loader copied over
// another file reads back exactly as given.
TEST(IsolinuxPut, AFileThatIsNoBootImageKeepsTheTableItCarries) {
  PlainIsolinux disc;
  const Bytes loader = readFile(kIsolinuxBin);
  writeFile(disc.dir / "loader.bin", loader);

  const RunResult result = run({tool(), "put", disc.image, "/README.TXT", disc.dir / "loader.bin"});
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out.find("boot information table"), std::string::npos) << result.out;
  EXPECT_EQ(xorrisoExtract(disc.image, "/README.TXT"), loader);
}

}  // namespace
}  // namespace repack::test
