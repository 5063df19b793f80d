// Boot images mastered with a boot information table, after a put: the
// table read back field by field, and the image booted as a CD in qemu,
// with the old copy of the loader wiped, so that only the new one can be
// what boots. ISOLINUX and GRUB both load the rest of themselves from the
// place the table names.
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
constexpr char kProbeLine[] = "repack boot probe: the loader loaded and read a file of the image";

std::uint32_t le32At(const Bytes& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

void copyInstalled(const std::string& from, const std::string& to, const char* package) {
  ASSERT_TRUE(exists(from)) << from << " is missing: install the Debian package " << package;
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(from, to);
}

// Debian's isolinux and syslinux-common. The config prints the probe file
// on the serial console through cat.c32, then reboots, which stops a qemu
// started with -no-reboot.
void makeIsolinuxTree(const std::string& root) {
  makeTree(root, {{"isolinux/isolinux.cfg", textBytes("SERIAL 0 115200\n"
                                                      "PROMPT 0\n"
                                                      "TIMEOUT 1\n"
                                                      "DEFAULT probe\n"
                                                      "ONTIMEOUT reboot\n"
                                                      "LABEL probe\n"
                                                      "  COM32 cat.c32\n"
                                                      "  APPEND probe.txt\n"
                                                      "LABEL reboot\n"
                                                      "  COM32 reboot.c32\n")},
                  {"isolinux/probe.txt", textBytes(kProbeLine)},
                  {"README.TXT", patternBytes(3000, 1)}});
  copyInstalled("/usr/lib/ISOLINUX/isolinux.bin", root + "/isolinux/isolinux.bin", "isolinux");
  for (const std::string module : {"ldlinux.c32", "libcom32.c32", "cat.c32", "reboot.c32"}) {
    copyInstalled("/usr/lib/syslinux/modules/bios/" + module, root + "/isolinux/" + module, "syslinux-common");
  }
}

// GRUB's El Torito image from Debian's grub-pc-bin, with a config built in
// that does the same as the ISOLINUX one.
void makeGrubTree(const std::string& root) {
  makeTree(root, {{"boot/grub/probe.txt", textBytes(kProbeLine)}, {"README.TXT", patternBytes(3000, 1)}});
  const std::string config = root + "/../grub-early.cfg";
  writeFile(config, "serial --unit=0 --speed=115200\n"
                    "terminal_output serial\n"
                    "cat /boot/grub/probe.txt\n"
                    "reboot\n");
  const RunResult made = run({"grub-mkimage", "-O", "i386-pc-eltorito", "-o", root + "/boot/grub/eltorito.img", "-p",
                              "/boot/grub", "-c", config, "biosdisk", "iso9660", "serial", "terminal", "cat", "reboot"});
  ASSERT_EQ(made.status, 0) << "grub-mkimage failed (Debian packages grub-common and grub-pc-bin)\n" << made.out;
}

struct BootLoader {
  const char* file;    // in the image
  const char* listed;  // as isoinfo lists it
  void (*makeTree)(const std::string& root);
};

const BootLoader kIsolinux{"/isolinux/isolinux.bin", "isolinux.bin", makeIsolinuxTree};
const BootLoader kGrub{"/boot/grub/eltorito.img", "eltorito.img", makeGrubTree};

// XorrisoTwoSessions appends a second session to xorriso's image, with the
// boot settings replayed: its table then names that session's own primary
// descriptor, not the one at sector 16.
enum class Maker { Genisoimage, Xorriso, XorrisoTwoSessions };

void master(Maker maker, const BootLoader& loader, const std::string& image, const std::string& tree,
            const std::vector<std::string>& extra) {
  std::vector<std::string> argv = maker == Maker::Genisoimage
                                      ? std::vector<std::string>{"genisoimage", "-quiet"}
                                      : std::vector<std::string>{"xorriso", "-as", "mkisofs", "-quiet"};
  const std::string file = std::string(loader.file).substr(1);
  const std::string catalog = fs::path(file).parent_path().string() + "/boot.cat";
  argv.insert(argv.end(), {"-R", "-J", "-b", file, "-c", catalog, "-no-emul-boot", "-boot-load-size", "4",
                           "-boot-info-table"});
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {"-o", image, tree});
  runOk(argv);
  if (maker != Maker::XorrisoTwoSessions) return;
  runOk({"xorriso", "-report_about", "FAILURE", "-dev", image, "-boot_image", "any", "replay", "-map",
         tree + "/README.TXT", "/SECOND.TXT", "-commit"});
}

// The loader as another image carries it: mastered with a large file
// before it, so that its table names a sector far from where it lies here.
Bytes loaderOfAnotherImage(const TempDir& dir, const BootLoader& loader) {
  loader.makeTree(dir / "other");
  writeFile(dir / "other/AAA/FILLER.DAT", patternBytes(3 << 20, 2));
  writeFile(dir / "order", dir / "other/AAA/FILLER.DAT 100\n");
  master(Maker::Genisoimage, loader, dir / "other.iso", dir / "other", {"-sort", dir / "order"});
  return xorrisoExtract(dir / "other.iso", loader.file);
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
  const BootLoader& bootLoader;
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
  const BootLoader& bootLoader = c.bootLoader;
  TempDir dir;
  bootLoader.makeTree(dir / "tree");
  const std::string iso = dir / "disc.iso";
  master(c.maker, bootLoader, iso, dir / "tree",
         c.layout == Layout::UdfBridge ? std::vector<std::string>{"-udf"} : std::vector<std::string>{});
  const Bytes mastered = xorrisoExtract(iso, bootLoader.file);
  const std::uint32_t oldLba = lbaOf(iso, bootLoader.listed);
  ASSERT_EQ(le32At(mastered, 12), oldLba);
  ASSERT_EQ(le32At(mastered, 8) != kPvdLba, c.maker == Maker::XorrisoTwoSessions);

  Bytes loader = mastered;
  if (c.loader == NewLoader::GrownCopy) {
    loader.resize(loader.size() + 8192, 0);
  } else {
    loader = loaderOfAnotherImage(dir, bootLoader);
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
  const RunResult result = run({tool(), "put", image, bootLoader.file, dir / "loader.bin"});
  ASSERT_EQ(result.status, 0) << result.out;

  std::string booted = iso;
  if (isRaw(c.layout)) {
    booted = dir / "read-back.iso";
    rawToIso(dir / "disc.cue", image, c.layout, booted);
  }
  const std::uint32_t newLba = lbaOf(booted, bootLoader.listed);
  EXPECT_EQ(newLba != oldLba, c.loader == NewLoader::GrownCopy);
  const std::string note = image + ": the boot information table of " + bootLoader.file + " is refreshed for LBA " +
                           std::to_string(newLba) + " and " + std::to_string(loader.size()) + " bytes";
  const std::vector<std::string> said = lines(result.out);
  EXPECT_TRUE(std::find(said.begin(), said.end(), note) != said.end()) << result.out;

  const Bytes now = xorrisoExtract(booted, bootLoader.file);
  ASSERT_EQ(now.size(), loader.size());
  EXPECT_EQ(le32At(now, 8), le32At(mastered, 8)) << "the primary descriptor the mastering tool named";
  EXPECT_EQ(le32At(now, 12), newLba);
  EXPECT_EQ(le32At(now, 16), loader.size());
  EXPECT_EQ(le32At(now, 20), le32At(mastered, 20)) << "appended zeros and another image's table leave the sum as mastered";
  EXPECT_EQ(Bytes(now.begin() + 24, now.begin() + 64), Bytes(40, 0));
  EXPECT_TRUE(std::equal(now.begin(), now.begin() + 8, loader.begin()));
  EXPECT_TRUE(std::equal(now.begin() + 64, now.end(), loader.begin() + 64));
  if (c.layout == Layout::UdfBridge) {
    runOk({"iso-read", "-U", "-i", booted, "-e", bootLoader.file, "-o", dir / "through-udf"});
    EXPECT_EQ(readFile(dir / "through-udf"), now) << "read through UDF";
  }

  if (newLba != oldLba) wipeSectors(booted, oldLba, (mastered.size() + kSector - 1) / kSector);
  const std::string serial = serialOfBoot(booted);
  EXPECT_TRUE(serial.find(kProbeLine) != std::string::npos) << "no probe line; the serial console said:\n" << serial;
}

INSTANTIATE_TEST_SUITE_P(
    , LoaderPut,
    testing::Values(
        BootCase{"IsolinuxPlainMoved", kIsolinux, Maker::Genisoimage, Layout::Plain, NewLoader::GrownCopy},
        BootCase{"IsolinuxPlainInPlace", kIsolinux, Maker::Xorriso, Layout::Plain, NewLoader::FromAnotherImage},
        BootCase{"IsolinuxUdfBridgeMoved", kIsolinux, Maker::Genisoimage, Layout::UdfBridge, NewLoader::GrownCopy},
        BootCase{"IsolinuxUdfBridgeInPlace", kIsolinux, Maker::Genisoimage, Layout::UdfBridge, NewLoader::FromAnotherImage},
        BootCase{"IsolinuxRawMode1Moved", kIsolinux, Maker::Genisoimage, Layout::RawMode1, NewLoader::GrownCopy},
        BootCase{"IsolinuxRawMode2Form1InPlace", kIsolinux, Maker::Xorriso, Layout::RawMode2Form1, NewLoader::FromAnotherImage},
        BootCase{"IsolinuxTwoSessionsMoved", kIsolinux, Maker::XorrisoTwoSessions, Layout::Plain, NewLoader::GrownCopy},
        BootCase{"GrubPlainMoved", kGrub, Maker::Xorriso, Layout::Plain, NewLoader::GrownCopy},
        BootCase{"GrubRawMode1InPlace", kGrub, Maker::Genisoimage, Layout::RawMode1, NewLoader::FromAnotherImage}),
    [](const testing::TestParamInfo<BootCase>& info) { return std::string(info.param.name); });

struct PlainIsolinux {
  TempDir dir;
  std::string image = dir / "disc.iso";
  PlainIsolinux() {
    makeIsolinuxTree(dir / "tree");
    master(Maker::Genisoimage, kIsolinux, image, dir / "tree", {});
  }
};

TEST(IsolinuxPut, DryRunListsTheTableAsAChangeOfItsOwn) {
  PlainIsolinux disc;
  const Bytes original = readFile(disc.image);
  Bytes loader = xorrisoExtract(disc.image, kIsolinux.file);
  loader.resize(loader.size() + 8192, 0);
  writeFile(disc.dir / "loader.bin", loader);

  const RunResult result = run({tool(), "put", "--dry-run", disc.image, kIsolinux.file, disc.dir / "loader.bin"});
  ASSERT_EQ(result.status, 0) << result.out;
  const std::uint64_t newLba = original.size() / kSector;  // appended at the end
  const std::string at = disc.image + ": would write ";
  const std::string data = std::string("data of ") + kIsolinux.file + ", 47104 bytes zero-padded to 23 sectors";
  const std::vector<std::string> expected{
      at + "8 bytes at byte " + std::to_string(newLba * kSector) + ": " + data,
      at + "56 bytes at byte " + std::to_string(newLba * kSector + 8) + ": boot information table of " + kIsolinux.file,
      at + "47040 bytes at byte " + std::to_string(newLba * kSector + 64) + ": " + data};
  const std::vector<std::string> said = lines(result.out);
  const auto first = std::find(said.begin(), said.end(), expected.front());
  ASSERT_TRUE(first != said.end()) << result.out;
  EXPECT_EQ(std::vector<std::string>(first, std::min(first + 3, said.end())), expected);
  EXPECT_TRUE(std::find(said.begin(), said.end(), disc.image + ": the boot information table of " + kIsolinux.file +
                                                      " is refreshed for LBA " + std::to_string(newLba) +
                                                      " and 47104 bytes") != said.end())
      << result.out;
  EXPECT_EQ(readFile(disc.image), original);
}

// Only a boot image the catalog names gets a table: a loader copied over
// another file reads back exactly as given.
TEST(IsolinuxPut, AFileThatIsNoBootImageKeepsTheTableItCarries) {
  PlainIsolinux disc;
  const Bytes loader = xorrisoExtract(disc.image, kIsolinux.file);
  writeFile(disc.dir / "loader.bin", loader);

  const RunResult result = run({tool(), "put", disc.image, "/README.TXT", disc.dir / "loader.bin"});
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out.find("boot information table"), std::string::npos) << result.out;
  EXPECT_EQ(xorrisoExtract(disc.image, "/README.TXT"), loader);
}

}  // namespace
}  // namespace repack::test
