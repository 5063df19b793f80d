// put on images that carry what some mastering tools write and others do
// not: pycdlib's CD-ROM XA records, and more. Each case makes its image
// with the tool, puts a file, and lets outside readers judge the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "support.h"

namespace repack::test {
namespace {

// What a put left behind, for a case to judge.
struct Outcome {
  const TempDir& dir;
  std::string image;
  Bytes original;  // the image before the put
  Bytes data;      // the host file
  RunResult result;
};

struct MasterCase {
  const char* name;
  std::function<void(const TempDir& dir, const std::string& image)> make;
  std::string path;  // as typed
  std::size_t newSize;
  std::function<void(const Outcome&)> judge;
  // The host file for the image as made (its tree in dir/tree), when not
  // newSize pattern bytes.
  std::function<Bytes(const TempDir& dir, const Bytes& image)> host = nullptr;
};

void PrintTo(const MasterCase& c, std::ostream* out) { *out << c.name; }

void expectSuccess(const Outcome& o) { ASSERT_EQ(o.result.status, 0) << o.result.out; }

void expectRefused(const Outcome& o, const std::string& reason) {
  EXPECT_EQ(o.result.status, 1);
  EXPECT_EQ(o.result.out, "error: " + o.image + ": " + reason + "\n");
  EXPECT_TRUE(readFile(o.image) == o.original);
}

// pycdlib with xa=True writes an XA record before the SP entry of the
// root's "." record and before the Rock Ridge entries of every record.
void makeXaImage(const TempDir&, const std::string& image) {
  pycdlib(
      "iso = pycdlib.PyCdlib()\n"
      "iso.new(interchange_level=3, joliet=3, rock_ridge='1.09', xa=True)\n"
      "iso.add_directory('/DATA', rr_name='data', joliet_path='/data')\n"
      "data = bytes(range(256)) * 10\n"
      "iso.add_fp(io.BytesIO(data), len(data), '/DATA/LONGNAME.BIN;1', rr_name='Long-Name.bin', joliet_path='/data/LongName.bin')\n"
      "iso.write(sys.argv[1])\n",
      {image});
}

void judgeXaRockRidge(const Outcome& o) {
  expectSuccess(o);
  EXPECT_TRUE(pycdlibExtract(o.image, "rr_path", "/data/Long-Name.bin") == o.data);
  EXPECT_TRUE(pycdlibExtract(o.image, "joliet_path", "/data/LongName.bin") == o.data);
  EXPECT_TRUE(isoinfoExtract(o.image, "/DATA/LONGNAME.BIN;1", "") == o.data);
  const RunResult listed = run({tool(), "ls", o.image, "/data"});
  EXPECT_EQ(listed.out, "Long-Name.bin\t" + std::to_string(lbaOf(o.image, "Long-Name.bin")) + "\t" + std::to_string(o.data.size()) + "\t3\t\n");
}

// An ISOLINUX image as Debian's installer images are made.
void makeIsolinuxImage(const TempDir& dir, const std::string& image) {
  makeTree(dir / "tree", {{"isolinux/isolinux.cfg", Bytes{'d', 'e', 'f', 'a', 'u', 'l', 't', '\n'}}});
  std::filesystem::copy_file("/usr/lib/ISOLINUX/isolinux.bin", dir / "tree/isolinux/isolinux.bin");
  runOk({"xorriso", "-report_about", "FAILURE", "-as", "mkisofs", "-r", "-J", "-o", image, "-b", "isolinux/isolinux.bin",
         "-c", "isolinux/boot.cat", "-no-emul-boot", "-boot-load-size", "4", "-boot-info-table", dir / "tree"});
}


// Three sessions, each committed by xorriso to the image file: /a, /b, /c.
const TreeFiles kSessionFiles{{"a/one.bin", patternBytes(5000, 1)}, {"b/two.bin", patternBytes(7000, 2)}, {"c/three.bin", patternBytes(3000, 3)}};

void makeSessionsWith(const TempDir& dir, const std::string& image, const std::string& md5) {
  makeTree(dir / "tree", kSessionFiles);
  for (const char* session : {"a", "b", "c"}) {
    runOk({"xorriso", "-report_about", "FAILURE", "-md5", md5, "-dev", image, "-map", dir / ("tree/" + std::string(session)),
           "/" + std::string(session), "-commit"});
  }
}
void makeSessions(const TempDir& dir, const std::string& image) { makeSessionsWith(dir, image, "off"); }
// Each session with its own tags, and a tag after the copy of the newest
// session's descriptors at 16.
void makeTaggedSessions(const TempDir& dir, const std::string& image) { makeSessionsWith(dir, image, "on"); }

// xorriso's table of sessions (and any warning about their chain), all on
// standard output.
std::vector<std::string> sessionTable(const std::string& image) {
  std::vector<std::string> table;
  for (const std::string& line : lines(runOk({"xorriso", "-pkt_output", "on", "-indev", image, "-toc"}))) {
    if (line.find("ISO session") != std::string::npos || line.find("WARNING") != std::string::npos) table.push_back(line);
  }
  return table;
}

void judgeSessions(const Outcome& o) {
  expectSuccess(o);
  const std::uint64_t sectors = readFile(o.image).size() / 2048;
  EXPECT_EQ(sessionTable(o.image), (std::vector<std::string>{"R:1: ISO session  :   1 ,        32 ,        27s , ISOIMAGE",
                                                             "R:1: ISO session  :   2 ,        64 ,        29s , ISOIMAGE",
                                                             "R:1: ISO session  :   3 ,        96 ,       " + std::to_string(sectors - 96) + "s , ISOIMAGE"}));
  TreeFiles expected = kSessionFiles;
  expected.back().second = o.data;
  expectTreeReads(o.image, expected);
}

// pycdlib gives /SHARED.DAT and its hard links /DOCS/ALIAS.DAT and
// /DOCS/THIRD.DAT one UDF file entry (with a link count of 1), and the same
// data in every tree.
void makeSharedUdfEntry(const TempDir&, const std::string& image) {
  pycdlib(
      "iso = pycdlib.PyCdlib()\n"
      "iso.new(interchange_level=3, joliet=3, rock_ridge='1.09', udf='2.60')\n"
      "data = bytes(range(256)) * 20\n"
      "iso.add_fp(io.BytesIO(data), len(data), '/SHARED.DAT;1', rr_name='shared.dat', joliet_path='/shared.dat', udf_path='/shared.dat')\n"
      "iso.add_directory('/DOCS', rr_name='docs', joliet_path='/docs', udf_path='/docs')\n"
      "iso.add_hard_link(iso_old_path='/SHARED.DAT;1', iso_new_path='/DOCS/ALIAS.DAT;1', rr_name='alias.dat')\n"
      "iso.add_hard_link(iso_old_path='/SHARED.DAT;1', joliet_new_path='/docs/alias.dat')\n"
      "iso.add_hard_link(iso_old_path='/SHARED.DAT;1', udf_new_path='/docs/alias.dat')\n"
      "iso.add_hard_link(iso_old_path='/SHARED.DAT;1', iso_new_path='/DOCS/THIRD.DAT;1', rr_name='third.dat')\n"
      "iso.add_hard_link(iso_old_path='/SHARED.DAT;1', joliet_new_path='/docs/third.dat')\n"
      "iso.add_hard_link(iso_old_path='/SHARED.DAT;1', udf_new_path='/docs/third.dat')\n"
      "iso.write(sys.argv[1])\n",
      {image});
}

// Every name of the shared file reads the new data in every view, and the
// put says so for each name but the one typed.
void judgeSharedUdfEntry(const Outcome& o) {
  expectSuccess(o);
  const std::vector<std::string> said = lines(o.result.out);
  EXPECT_EQ(std::vector<std::string>(said.begin(), said.end() - 1),
            (std::vector<std::string>{o.image + ": /docs/alias.dat shares one UDF file entry with /shared.dat and holds its new data too",
                                      o.image + ": /docs/third.dat shares one UDF file entry with /shared.dat and holds its new data too"}));
  const std::vector<std::pair<std::string, std::string>> names{
      {"iso_path", "/SHARED.DAT;1"}, {"iso_path", "/DOCS/ALIAS.DAT;1"}, {"iso_path", "/DOCS/THIRD.DAT;1"}, {"rr_path", "/docs/alias.dat"},
      {"rr_path", "/docs/third.dat"}, {"joliet_path", "/shared.dat"}, {"joliet_path", "/docs/alias.dat"},
      {"joliet_path", "/docs/third.dat"}, {"udf_path", "/shared.dat"}, {"udf_path", "/docs/alias.dat"}, {"udf_path", "/docs/third.dat"}};
  for (const auto& [kind, path] : names) EXPECT_TRUE(pycdlibExtract(o.image, kind, path) == o.data) << kind << " " << path;
  // 7-Zip reports a headers error for any UDF file of 0 bytes, in pycdlib's own images too.
  if (!o.data.empty()) {
    runOk({"7z", "x", "-y", "-o" + o.dir / "7z", o.image});
    EXPECT_TRUE(readFile(o.dir / "7z/docs/alias.dat") == o.data);
  }
  EXPECT_EQ(readFile(o.image).size(), o.original.size()) << "the shared data is replaced in place";
}

// The UDF entry of /a.dat is also /b.dat in UDF, but /b.dat is another
// file in the ISO 9660 trees: no put can keep both views the same.
void makeUdfLinkToOtherFile(const TempDir&, const std::string& image) {
  pycdlib(
      "iso = pycdlib.PyCdlib()\n"
      "iso.new(interchange_level=3, rock_ridge='1.09', udf='2.60')\n"
      "iso.add_fp(io.BytesIO(b'a' * 100), 100, '/A.DAT;1', rr_name='a.dat', udf_path='/a.dat')\n"
      "iso.add_fp(io.BytesIO(b'b' * 100), 100, '/B.DAT;1', rr_name='b.dat')\n"
      "iso.add_hard_link(iso_old_path='/A.DAT;1', udf_new_path='/b.dat')\n"
      "iso.write(sys.argv[1])\n",
      {image});
}

// A file whose data a second ISO 9660 name shares, which UDF does not
// know: an empty put moves the file, and the image grows by the tail
// padding alone, past the last UDF anchor pycdlib wrote.
void makeIsoOnlyHardLink(const TempDir&, const std::string& image) {
  pycdlib(
      "iso = pycdlib.PyCdlib()\n"
      "iso.new(interchange_level=3, rock_ridge='1.09', udf='2.60')\n"
      "data = bytes(range(256)) * 20\n"
      "iso.add_fp(io.BytesIO(data), len(data), '/LOGO.INT;1', rr_name='logo.int', udf_path='/logo.int')\n"
      "iso.add_hard_link(iso_old_path='/LOGO.INT;1', iso_new_path='/COPY.INT;1', rr_name='copy.int')\n"
      "iso.write(sys.argv[1])\n",
      {image});
}

void judgeEmptyMoveAnchors(const Outcome& o) {
  expectSuccess(o);
  ASSERT_GT(readFile(o.image).size(), o.original.size()) << "the fixture no longer shows the case";
  EXPECT_TRUE(pycdlibExtract(o.image, "udf_path", "/logo.int").empty());
  EXPECT_TRUE(pycdlibExtract(o.image, "rr_path", "/logo.int").empty());
  Bytes old;
  for (int i = 0; i < 20; ++i) {
    for (int b = 0; b < 256; ++b) old.push_back(static_cast<std::uint8_t>(b));
  }
  EXPECT_TRUE(pycdlibExtract(o.image, "rr_path", "/copy.int") == old);
}

// /DOCS/ALIAS.DAT shares the data of /SHARED.DAT in the primary tree
// only: the one Joliet record of that data is /shared.dat's, so the alias
// has none there and moves alone.
void makeLinkWithoutJolietName(const TempDir&, const std::string& image) {
  pycdlib(
      "iso = pycdlib.PyCdlib()\n"
      "iso.new(interchange_level=3, joliet=3)\n"
      "data = bytes(range(256)) * 20\n"
      "iso.add_fp(io.BytesIO(data), len(data), '/SHARED.DAT;1', joliet_path='/shared.dat')\n"
      "iso.add_directory('/DOCS', joliet_path='/docs')\n"
      "iso.add_hard_link(iso_old_path='/SHARED.DAT;1', iso_new_path='/DOCS/ALIAS.DAT;1')\n"
      "iso.write(sys.argv[1])\n",
      {image});
}

void judgeLinkWithoutJolietName(const Outcome& o) {
  expectSuccess(o);
  EXPECT_TRUE(isoinfoExtract(o.image, "/DOCS/ALIAS.DAT;1", "") == o.data);
  Bytes old;
  for (int i = 0; i < 20; ++i) {
    for (int b = 0; b < 256; ++b) old.push_back(static_cast<std::uint8_t>(b));
  }
  EXPECT_TRUE(isoinfoExtract(o.image, "/SHARED.DAT;1", "") == old);
  EXPECT_TRUE(isoinfoExtract(o.image, "/shared.dat", "-J") == old);
}

// Two versions of one name, which no mastering tool but pycdlib writes:
// FILE.DAT;1 and FILE.DAT;2.
const Bytes kFirstVersion = patternBytes(1000, 41);
const Bytes kSecondVersion = patternBytes(1500, 42);

void makeVersions(const TempDir& dir, const std::string& image) {
  writeFile(dir / "first", kFirstVersion);
  writeFile(dir / "second", kSecondVersion);
  pycdlib(
      "iso = pycdlib.PyCdlib()\n"
      "iso.new(interchange_level=1)\n"
      "iso.add_file(sys.argv[2], '/FILE.DAT;1')\n"
      "iso.add_file(sys.argv[3], '/FILE.DAT;2')\n"
      "iso.write(sys.argv[1])\n",
      {image, dir / "first", dir / "second"});
}

// isoinfo reads the version the put named with the new data, the other
// as it was.
std::function<void(const Outcome&)> judgeVersionPut(int replaced) {
  return [replaced](const Outcome& o) {
    expectSuccess(o);
    EXPECT_TRUE(isoinfoExtract(o.image, "/FILE.DAT;1", "") == (replaced == 1 ? o.data : kFirstVersion));
    EXPECT_TRUE(isoinfoExtract(o.image, "/FILE.DAT;2", "") == (replaced == 2 ? o.data : kSecondVersion));
  };
}

// xorriso -md5 on: superblock, tree and session tags, and a checksum array
// with an entry for every file.
const TreeFiles kTaggedFiles{{"b.bin", patternBytes(3000, 5)}, {"D/a.bin", patternBytes(6000, 4)}};

void makeMd5Tagged(const TempDir& dir, const std::string& image) {
  makeTree(dir / "tree", kTaggedFiles);
  runOk({"xorriso", "-report_about", "FAILURE", "-md5", "on", "-as", "mkisofs", "-r", "-J", "-o", image, dir / "tree"});
}

// What xorriso says, on standard output, when it checks the session's and
// every file's recorded MD5.
std::string md5Check(const std::string& image) {
  return run({"xorriso", "-pkt_output", "on", "-md5", "on", "-indev", image, "-check_md5", "FAILURE", "--",
              "-check_md5_r", "FAILURE", "/", "--"})
      .out;
}

// The first file of `files` holds the new data.
void judgeMd5Tags(const Outcome& o, const TreeFiles& files) {
  expectSuccess(o);
  EXPECT_NE(o.result.out.find("warning: " + o.image + ": refreshed the MD5 checksum tags xorriso recorded (superblock, tree and session, and the file's checksum)\n"),
            std::string::npos) << o.result.out;
  const std::string checked = md5Check(o.image);
  EXPECT_NE(checked.find("Ok, session data match recorded md5."), std::string::npos) << checked;
  EXPECT_NE(checked.find("File contents and their MD5 checksums match."), std::string::npos) << checked;
  TreeFiles expected = files;
  expected.front().second = o.data;
  expectTreeReads(o.image, expected);
}

void judgeMd5TaggedTree(const Outcome& o) { judgeMd5Tags(o, kTaggedFiles); }

// Tags laid out otherwise than xorriso writes them (patched at known
// places) are refused before any write, not refreshed into something
// xorriso would not read.
struct TagLayoutCase {
  const char* name;
  std::function<void(Bytes& image)> spoil;
};

// The root's isofs.ca attribute: start, end, count, size ("\x01\x10") and
// "MD5", each number after a byte that gives its length.
std::uint64_t arrayAttributeAt(const Bytes& image) {
  const std::vector<std::uint64_t> found = findAll(image, std::string("\x04" "ca\x00\x14\x04", 7));
  EXPECT_EQ(found.size(), 1u);
  return found.empty() ? 0 : found.front() + 5;
}

TEST(Md5Tags, OfALayoutNotHandledAreRefusedAndTheImageLeftAlone) {
  const std::vector<TagLayoutCase> cases{
      // A count whose 16-byte entries add up past 64 bits to nearly nothing.
      {"CountOfEightBytes",
       [](Bytes& image) {
         const std::uint64_t at = arrayAttributeAt(image);
         const Bytes end(image.begin() + static_cast<std::ptrdiff_t>(at + 5), image.begin() + static_cast<std::ptrdiff_t>(at + 10));
         Bytes value{0};  // start 0 in no bytes, which frees the four the count grows by
         value.insert(value.end(), end.begin(), end.end());
         value.insert(value.end(), {8, 0x10, 0, 0, 0, 0, 0, 0, 0});  // 2^60 entries
         std::copy(value.begin(), value.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
       }},
      {"ArrayEndingPastTheSessionTag",
       [](Bytes& image) {
         const std::uint64_t at = arrayAttributeAt(image);
         const Bytes count{0, 1, 0, 0};  // 65536 entries, big-endian
         std::copy(count.begin(), count.end(), image.begin() + static_cast<std::ptrdiff_t>(at + 11));
       }},
  };
  for (const TagLayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string image = dir / "tagged.iso";
    makeMd5Tagged(dir, image);
    Bytes bytes = readFile(image);
    c.spoil(bytes);
    writeFile(image, bytes);
    writeFile(dir / "new.bin", patternBytes(20000, 9));
    const RunResult result = run({tool(), "put", image, "D/a.bin", dir / "new.bin"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(lines(result.out).back(), "error: " + image + ": the image's MD5 checksum tags (xorriso -md5 on) record a checksum array of a layout not handled; this tool cannot refresh them");
    EXPECT_TRUE(readFile(image) == bytes);
  }
}

// Hybrid images for USB sticks: an ISOLINUX tree whose config prints a
// probe line on the serial console and reboots, which stops a qemu started
// with -no-reboot.
constexpr char kProbeLine[] = "repack hybrid probe: booted as a hard disk";

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

void makeProbeTree(const TempDir& dir) {
  makeTree(dir / "tree", {{"isolinux/isolinux.cfg", textBytes("SERIAL 0 115200\nPROMPT 0\nTIMEOUT 1\nDEFAULT probe\n"
                                                               "ONTIMEOUT reboot\nLABEL probe\n  COM32 cat.c32\n  APPEND probe.txt\n"
                                                               "LABEL reboot\n  COM32 reboot.c32\n")},
                          {"isolinux/probe.txt", textBytes(kProbeLine)},
                          {"big.bin", patternBytes(40000, 6)}});
  std::filesystem::copy_file("/usr/lib/ISOLINUX/isolinux.bin", dir / "tree/isolinux/isolinux.bin");
  for (const std::string module : {"ldlinux.c32", "libcom32.c32", "cat.c32", "reboot.c32"}) {
    std::filesystem::copy_file("/usr/lib/syslinux/modules/bios/" + module, dir / ("tree/isolinux/" + module));
  }
}

void makeHybrid(const TempDir& dir, const std::string& image, const std::vector<std::string>& mbr) {
  makeProbeTree(dir);
  std::vector<std::string> argv{"xorriso", "-report_about", "FAILURE", "-as", "mkisofs", "-r", "-J", "-o", image,
                                "-b", "isolinux/isolinux.bin", "-c", "isolinux/boot.cat", "-no-emul-boot",
                                "-boot-load-size", "4", "-boot-info-table"};
  argv.insert(argv.end(), mbr.begin(), mbr.end());
  argv.push_back(dir / "tree");
  runOk(argv);
}

void makeIsohybrid(const TempDir& dir, const std::string& image) {
  makeHybrid(dir, image, {"-isohybrid-mbr", "/usr/lib/ISOLINUX/isohdpfx.bin"});
}
void makeGptHybrid(const TempDir& dir, const std::string& image) {
  makeHybrid(dir, image, {"-isohybrid-mbr", "/usr/lib/ISOLINUX/isohdpfx.bin", "-isohybrid-gpt-basdat"});
}
// GRUB2's El Torito image with a config built in that prints the probe
// file and reboots, mastered as Debian's grub-rescue images are: a GRUB2
// MBR, and the boot image's address recorded inside it.
void makeGrub2Hybrid(const TempDir& dir, const std::string& image) {
  makeTree(dir / "tree", {{"boot/grub/probe.txt", textBytes(kProbeLine)}, {"big.bin", patternBytes(40000, 6)}});
  writeFile(dir / "early.cfg", "serial --unit=0 --speed=115200\nterminal_output serial\ncat /boot/grub/probe.txt\nreboot\n");
  runOk({"grub-mkimage", "-O", "i386-pc-eltorito", "-o", dir / "tree/boot/grub/eltorito.img", "-p", "/boot/grub", "-c",
         dir / "early.cfg", "biosdisk", "iso9660", "part_msdos", "serial", "terminal", "cat", "reboot"});
  runOk({"xorriso", "-report_about", "FAILURE", "-as", "mkisofs", "-r", "-J", "-o", image, "-b", "boot/grub/eltorito.img",
         "-c", "boot/boot.cat", "-no-emul-boot", "-boot-load-size", "4", "-boot-info-table", "--grub2-boot-info",
         "--grub2-mbr", "/usr/lib/grub/i386-pc/boot_hybrid.img", dir / "tree"});
}

enum class BootDrive { HardDisk, Cd };

// xorriso -partition_offset 16: the MBR partition starts at sector 16 and
// holds a second superblock and tree, addressed from there, for the view a
// system that mounts the partition gets.
void makePartitionOffsetHybrid(const TempDir& dir, const std::string& image) {
  makeHybrid(dir, image, {"-partition_offset", "16", "-isohybrid-mbr", "/usr/lib/ISOLINUX/isohdpfx.bin"});
}

// A replacement of the same size reads the same through the image and
// through its partition.
void judgeSameSizeInPartition(const Outcome& o) {
  expectSuccess(o);
  const Bytes image = readFile(o.image);
  writeFile(o.dir / "partition.iso", Bytes(image.begin() + 16 * 2048, image.end()));
  EXPECT_TRUE(xorrisoExtract(o.image, "/big.bin") == o.data);
  EXPECT_TRUE(xorrisoExtract(o.dir / "partition.iso", "/big.bin") == o.data);
}

// What the image prints on the serial console when qemu boots it from its
// first hard disk, or as a CD.
std::string serialOfBoot(const std::string& image, BootDrive drive = BootDrive::HardDisk) {
  TempDir dir;
  std::vector<std::string> argv{"timeout", "15", "qemu-system-i386", "-nodefaults", "-no-user-config", "-display", "none",
                                "-m", "64", "-no-reboot", "-monitor", "none", "-serial", "file:" + dir / "serial"};
  if (drive == BootDrive::HardDisk) {
    argv.insert(argv.end(), {"-drive", "file=" + image + ",format=raw", "-boot", "c"});
  } else {
    argv.insert(argv.end(), {"-cdrom", image, "-boot", "d"});
  }
  const RunResult result = run(argv);
  EXPECT_NE(result.status, 127) << "qemu-system-i386 is missing: install the Debian package qemu-system-x86";
  EXPECT_NE(result.status, 124) << "qemu did not stop within 15 seconds";
  const Bytes serial = readFile(dir / "serial");
  return std::string(serial.begin(), serial.end());
}

// The old image's sectors of a file, from isoinfo's listing of it.
std::uint32_t lbaBefore(const Outcome& o, const std::string& name) {
  writeFile(o.dir / "before.iso", o.original);
  return lbaOf(o.dir / "before.iso", name);
}

std::uint64_t le64At(const Bytes& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 8; i-- > 0;) value = value << 8 | bytes[at + i];
  return value;
}

// A loader three sectors longer, so that it moves.
constexpr std::size_t kGrowth = 3 * 2048;
Bytes grown(Bytes loader) {
  loader.resize(loader.size() + kGrowth, 0);
  return loader;
}

// isolinux.bin grown by three sectors, so that it moves, with its boot
// information table made for its new place (the put leaves a boot file's
// bytes as they are): LBA 16's descriptor, the file's LBA and length, and
// the sum of its 32-bit words from byte 64 on.
Bytes isolinuxFor(std::uint32_t lba) {
  Bytes loader = grown(readFile("/usr/lib/ISOLINUX/isolinux.bin"));
  auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) loader[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put32(8, 16);
  put32(12, lba);
  put32(16, static_cast<std::uint32_t>(loader.size()));
  std::uint32_t sum = 0;
  for (std::size_t at = 64; at + 4 <= loader.size(); at += 4) {
    sum += std::uint32_t{loader[at]} | std::uint32_t{loader[at + 1]} << 8 | std::uint32_t{loader[at + 2]} << 16 |
           std::uint32_t{loader[at + 3]} << 24;
  }
  put32(20, sum);
  return loader;
}

// After a loader (grown by kGrowth) moved: the MBR names its new place in
// 512-byte blocks, plus `offset`, and its old copy is wiped, so that only
// the new one can be what boots.
void expectMovedAndWipeOldCopy(const Outcome& o, const std::string& name, std::uint64_t offset) {
  expectSuccess(o);
  const std::uint32_t oldLba = lbaBefore(o, name);
  const std::uint32_t newLba = lbaOf(o.image, name);
  ASSERT_NE(oldLba, newLba) << "the fixture no longer shows the case";
  Bytes image = readFile(o.image);
  EXPECT_EQ(le64At(image, 432), std::uint64_t{newLba} * 4 + offset);
  const std::size_t oldSectors = (o.data.size() - kGrowth + 2047) / 2048;
  std::fill(image.begin() + oldLba * 2048, image.begin() + (oldLba + oldSectors) * 2048, 0);
  writeFile(o.image, image);
}

// The moved ISOLINUX boots from a hard disk, and the partition from sector
// 0 covers the grown image.
void judgeIsohybridMove(const Outcome& o) {
  expectMovedAndWipeOldCopy(o, "isolinux.bin", 0);
  EXPECT_NE(serialOfBoot(o.image).find(kProbeLine), std::string::npos);
  const std::string blocks = std::to_string(readFile(o.image).size() / 512);
  const std::string table = runOk({"sfdisk", "-d", o.image});
  EXPECT_NE(table.find("start=           0, size=" + std::string(12 - blocks.size(), ' ') + blocks + ", type=17, bootable"),
            std::string::npos)
      << table;
}

// The image grows: the backup GPT moves to its end and the partitions that
// start at sector 0 grow with it, as sgdisk and xorriso read them.
void judgeGptGrowth(const Outcome& o) {
  expectSuccess(o);
  const std::uint64_t blocks = readFile(o.image).size() / 512;
  writeFile(o.dir / "before.iso", o.original);
  const std::string before = run({"sgdisk", "-v", o.dir / "before.iso"}).out, after = run({"sgdisk", "-v", o.image}).out;
  EXPECT_EQ(after.find("secondary header"), std::string::npos) << after;
  const auto problems = [](const std::string& report) { return report.substr(report.find("Identified ")); };
  EXPECT_EQ(problems(after), problems(before)) << after;
  const std::string area = runOk({"xorriso", "-indev", o.image, "-report_system_area", "plain"});
  EXPECT_NE(area.find("MBR partition      :   1   0x80  0x00            0         " + std::to_string(blocks) + "\n"), std::string::npos) << area;
  const std::string lastUsable = std::to_string(blocks - 64);
  EXPECT_NE(area.find("GPT lba range      :      64  " + lastUsable + "  " + std::to_string(blocks - 1) + "\n"), std::string::npos) << area;
  EXPECT_NE(area.find("GPT start and size :   1  0  " + lastUsable + "\n"), std::string::npos) << area;
  EXPECT_NE(area.find("GPT start and size :   2  136  76\n"), std::string::npos) << "the boot image's own partition stays\n" << area;
  EXPECT_NE(serialOfBoot(o.image).find(kProbeLine), std::string::npos);
  expectTreeReads(o.image, {{"big.bin", o.data}});
}

// GRUB2's hybrid MBR records the boot image's 512-byte address plus 4; the
// moved GRUB boots from a hard disk and as a CD.
void judgeGrub2Move(const Outcome& o) {
  expectMovedAndWipeOldCopy(o, "eltorito.img", 4);
  EXPECT_NE(serialOfBoot(o.image).find(kProbeLine), std::string::npos);
  EXPECT_NE(serialOfBoot(o.image, BootDrive::Cd).find(kProbeLine), std::string::npos);
}

// A file of the first session moves; the newest session's tags and array,
// and the tag at the start of the image, are refreshed.
void judgeTaggedSessions(const Outcome& o) {
  judgeMd5Tags(o, kSessionFiles);
  const std::vector<std::string> table = sessionTable(o.image);
  EXPECT_EQ(table.size(), 3u);
  for (const std::string& line : table) EXPECT_EQ(line.find("WARNING"), std::string::npos) << line;
}

const std::vector<MasterCase> kCases{
    {"RockRidgeAfterXa", makeXaImage, "/data/Long-Name.bin", 5000, judgeXaRockRidge},
    {"SharedUdfEntry", makeSharedUdfEntry, "/shared.dat", 3000, judgeSharedUdfEntry},
    {"SharedUdfEntryEmptied", makeSharedUdfEntry, "/shared.dat", 0, judgeSharedUdfEntry},
    {"SharedUdfEntryNamesOtherData", makeUdfLinkToOtherFile, "/a.dat", 50,
     [](const Outcome& o) { expectRefused(o, "/a.dat shares its UDF entry with /b.dat, which the ISO 9660 trees do not record with the same data; both views cannot follow"); }},
    {"EmptyMoveKeepsUdfAnchors", makeIsoOnlyHardLink, "/logo.int", 0, judgeEmptyMoveAnchors},
    {"LinkWithoutJolietName", makeLinkWithoutJolietName, "/DOCS/ALIAS.DAT", 1000, judgeLinkWithoutJolietName},
    {"BareNameTakesTheHighestVersion", makeVersions, "/FILE.DAT", 1800, judgeVersionPut(2)},
    {"TypedVersionPicksThatVersion", makeVersions, "/file.dat;1", 3000, judgeVersionPut(1)},
    {"Md5TagsInPlace", makeMd5Tagged, "/b.bin", 2000, judgeMd5TaggedTree},
    {"Md5TagsMoved", makeMd5Tagged, "/B.BIN;1", 9000, judgeMd5TaggedTree},
    {"Md5TagsOfSessions", makeTaggedSessions, "/a/one.bin", 9000, judgeTaggedSessions},
    {"MultiSessionMove", makeSessions, "/c/three.bin", 9000, judgeSessions},
    {"IsohybridBootImageMoves", makeIsohybrid, "/isolinux/isolinux.bin", 0, judgeIsohybridMove,
     [](const TempDir&, const Bytes& image) { return isolinuxFor(static_cast<std::uint32_t>(image.size() / 2048)); }},
    {"GptHybridGrows", makeGptHybrid, "/big.bin", 90000, judgeGptGrowth},
    // The loader as grub-mkimage made it, grown: the tool writes both the
    // boot information table and GRUB2's own address into it.
    {"Grub2HybridBootImageMoves", makeGrub2Hybrid, "/boot/grub/eltorito.img", 0, judgeGrub2Move,
     [](const TempDir& dir, const Bytes&) { return grown(readFile(dir / "tree/boot/grub/eltorito.img")); }},
    // Its second tree would keep the old size and place.
    {"PartitionWithOwnTreeGrows", makePartitionOffsetHybrid, "/big.bin", 50000,
     [](const Outcome& o) {
       expectRefused(o, "the partition from sector 16 holds a second ISO 9660 tree (xorriso -partition_offset), which this tool "
                        "does not update; only a replacement of the same size can be put there");
     }},
    {"PartitionWithOwnTreeSameSize", makePartitionOffsetHybrid, "/big.bin", 40000, judgeSameSizeInPartition},
    // A boot image of 0 bytes cannot boot, and its entry could not say how much to load.
    {"EmptyBootImage", makeIsolinuxImage, "/isolinux/isolinux.bin", 0,
     [](const Outcome& o) { expectRefused(o, "/isolinux/isolinux.bin is a boot image the El Torito boot catalog loads; its replacement cannot be empty"); }},
};

class MastersImages : public testing::TestWithParam<MasterCase> {};

TEST_P(MastersImages, ReadBackRightByOutsideReaders) {
  const MasterCase& c = GetParam();
  TempDir dir;
  const std::string image = dir / "disc.iso";
  c.make(dir, image);
  const Bytes original = readFile(image);
  const Bytes data = c.host ? c.host(dir, original) : patternBytes(c.newSize, 31);
  writeFile(dir / "host.bin", data);
  c.judge(Outcome{dir, image, original, data, run({tool(), "put", image, c.path, dir / "host.bin"})});
}

INSTANTIATE_TEST_SUITE_P(Cases, MastersImages, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<MasterCase>& info) { return std::string(info.param.name); });

// Two names of one UDF file entry in one put would give that file two
// data: refused before anything is written, as naming one path twice is.
TEST(SharedUdfEntry, TwoOfItsNamesInOnePutAreRefused) {
  TempDir dir;
  const std::string image = dir / "disc.iso";
  makeSharedUdfEntry(dir, image);
  const Bytes original = readFile(image);
  writeFile(dir / "a.bin", patternBytes(3000, 32));
  writeFile(dir / "b.bin", patternBytes(4000, 33));
  for (const char* option : {"--dry-run", "--no-relocate"}) {
    SCOPED_TRACE(option);
    const RunResult result = run({tool(), "put", option, image, "/shared.dat", dir / "a.bin", "/DOCS/ALIAS.DAT", dir / "b.bin"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "error: " + image + ": /shared.dat and /DOCS/ALIAS.DAT name the same file (they share one UDF file entry)\n");
    EXPECT_TRUE(readFile(image) == original);
  }
}

// Two files that move in one put: the backup GPT moves once, to the end
// after both, and the lines about the whole image come once.
TEST(MastersImages, APutOfSeveralFilesMovesTheBackupGptOnce) {
  TempDir dir;
  const std::string image = dir / "disc.iso";
  makeGptHybrid(dir, image);
  const Bytes first = patternBytes(90000, 1);
  Bytes second = textBytes(std::string(kProbeLine) + " after a put of two files\n");
  second.resize(3000, '.');
  writeFile(dir / "first.bin", first);
  writeFile(dir / "second.bin", second);
  const RunResult result = run({tool(), "put", image, "/big.bin", dir / "first.bin", "/isolinux/probe.txt", dir / "second.bin"});
  ASSERT_EQ(result.status, 0) << result.out;
  const std::vector<std::string> out = lines(result.out);
  EXPECT_EQ(std::count(out.begin(), out.end(), image + ": the backup GPT moves to the new end of the image"), 1) << result.out;
  const std::string after = run({"sgdisk", "-v", image}).out;
  EXPECT_EQ(after.find("secondary header"), std::string::npos) << after;
  expectTreeReads(image, {{"big.bin", first}, {"isolinux/probe.txt", second}});
  EXPECT_NE(serialOfBoot(image).find(std::string(kProbeLine) + " after a put of two files"), std::string::npos);
}

}  // namespace
}  // namespace repack::test
