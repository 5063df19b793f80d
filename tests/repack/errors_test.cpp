// Every bad input ends in its own exit status and one clear line, and the
// image stays byte for byte as it was. Damaged images are good ones made
// by genisoimage and patched at known places.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support.h"

namespace repack::test {
namespace {

constexpr std::uint64_t kSector = 2048;
constexpr std::uint64_t kPrimaryDescriptor = 16 * kSector;

struct Fixture {
  TempDir dir;
  std::string image = dir / "disc.iso";
  std::string host = dir / "host.bin";
  Bytes bytes;

  Fixture() {
    TreeFiles files{{"DATA/LOGO.INT", patternBytes(6000, 1)}, {"MOVIES/INTRO.XTR", patternBytes(3000, 2)}};
    for (int i = 0; i < 60; ++i) files.push_back({"MANY/F" + std::to_string(10 + i) + ".BIN", patternBytes(1, 3)});
    makeTree(dir / "tree", files);
    std::filesystem::create_symlink("LOGO.INT", dir / "tree/DATA/LINK.INT");
    genisoimage(image, dir / "tree", {"-R", "-J"});
    bytes = readFile(image);
    writeFile(host, patternBytes(6000, 9));
  }

  std::uint32_t le32(std::uint64_t at) const {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  }
  std::uint32_t rootLba() const { return le32(kPrimaryDescriptor + 156 + 2); }

  // Where the primary tree's record of `name` ("LOGO.INT;1") starts.
  std::uint64_t recordOf(const std::string& name) const {
    const std::uint32_t lba = lbaOf(image, name.substr(0, name.find(';')));
    for (std::uint64_t at : findAll(bytes, name)) {
      if (at >= 33 && bytes[at - 1] == name.size() && le32(at - 33 + 2) == lba) return at - 33;
    }
    ADD_FAILURE() << "no record of " << name;
    return 0;
  }

  void setBoth32(std::uint64_t at, std::uint32_t value) {
    const Bytes field = both32(value);
    std::copy(field.begin(), field.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }

  // The record that ends last in the first sector of a full directory,
  // made long enough to reach into the next sector.
  std::uint64_t stretchLastRecordOfFirstSector(const std::string& directory) {
    const std::uint64_t start = std::uint64_t{lbaOf(image, directory)} * kSector;
    std::uint64_t pos = 0, last = 0;
    while (pos < kSector && bytes[start + pos] != 0) {
      last = pos;
      pos += bytes[start + pos];
    }
    const std::uint64_t length = kSector - last + 2;
    EXPECT_LE(length, 255u) << "the directory's first sector is not full enough";
    bytes[start + last] = static_cast<std::uint8_t>(length);
    return start + last;
  }

  void save() const { writeFile(image, bytes); }
};

struct BadInput {
  const char* name;
  std::function<std::vector<std::string>(Fixture&)> setUp;  // patches, then gives the arguments
  int status;
  std::function<std::string(const Fixture&)> message;
};

void PrintTo(const BadInput& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> putLogo(Fixture& f) { return {"put", f.image, "DATA/LOGO.INT", f.host}; }

std::uint64_t g_place = 0;  // the byte a case's message names, set by its setUp
std::uint32_t g_lba = 0;    // the sector it names
std::string at() { return " at byte " + std::to_string(g_place); }

const std::vector<BadInput> kBadInputs{
    {"MissingImage", [](Fixture& f) { return std::vector<std::string>{"put", f.dir / "missing.iso", "DATA/LOGO.INT", f.host}; }, 3,
     [](const Fixture& f) { return f.dir / "missing.iso" + ": cannot open: no such file or directory"; }},
    {"NotIso", [](Fixture& f) { f.bytes = patternBytes(65536, 5); f.save(); return putLogo(f); }, 3,
     [](const Fixture& f) { return f.image + ": no ISO 9660 volume descriptor at sector 16 (not an ISO 9660 image)"; }},
    {"TooShort", [](Fixture& f) { f.bytes.resize(1000); f.save(); return putLogo(f); }, 3,
     [](const Fixture& f) { return f.image + ": too short for an ISO 9660 image (0 whole sectors)"; }},
    {"TruncatedBeforeADirectory",
     [](Fixture& f) {
       g_place = f.recordOf("DATA");  // the first directory the root names
       g_lba = lbaOf(f.image, "DATA");
       f.bytes.resize(std::uint64_t{g_lba} * kSector);
       f.save();
       return putLogo(f);
     },
     3, [](const Fixture& f) { return f.image + ": directory record" + at() + " points past the end of the image (LBA " + std::to_string(g_lba) + ", 1 sectors)"; }},
    {"RecordCrossesSector", [](Fixture& f) { g_place = f.stretchLastRecordOfFirstSector("MANY"); f.save(); return putLogo(f); }, 3,
     [](const Fixture& f) { return f.image + ": directory record" + at() + " crosses a sector boundary"; }},
    {"RecordTooShort", [](Fixture& f) { g_place = f.recordOf("LOGO.INT;1"); f.bytes[g_place] = 10; f.save(); return putLogo(f); }, 3,
     [](const Fixture& f) { return f.image + ": directory record" + at() + " is too short (10 bytes)"; }},
    {"NameLongerThanRecord", [](Fixture& f) { g_place = f.recordOf("LOGO.INT;1"); f.bytes[g_place + 32] = 250; f.save(); return putLogo(f); }, 3,
     [](const Fixture& f) { return f.image + ": directory record" + at() + " has a name longer than the record"; }},
    {"FileExtentPastEnd", [](Fixture& f) { f.setBoth32(f.recordOf("LOGO.INT;1") + 2, 0x00FFFFFF); f.save(); return putLogo(f); }, 3,
     [](const Fixture& f) { return f.image + ": the extent of /DATA/LOGO.INT runs past the end of the image"; }},
    {"SpaceSizeHalvesDisagree", [](Fixture& f) { f.bytes[kPrimaryDescriptor + 80] ^= 1; f.save(); return putLogo(f); }, 3,
     [](const Fixture& f) { return f.image + ": volume space size at byte 32848 has halves that disagree"; }},
    {"DataLengthHalvesDisagree", [](Fixture& f) { g_place = f.recordOf("LOGO.INT;1") + 10; f.bytes[g_place + 7] ^= 1; f.save(); return putLogo(f); }, 3,
     [](const Fixture& f) { return f.image + ": data length" + at() + " has halves that disagree"; }},
    {"BlockSizeNot2048", [](Fixture& f) { f.bytes[kPrimaryDescriptor + 129] = 2; f.bytes[kPrimaryDescriptor + 130] = 2; f.save(); return putLogo(f); }, 3,
     [](const Fixture& f) { return f.image + ": volume descriptor at byte 32768 has logical blocks of 512 bytes, not 2048"; }},
    {"DirectoryLoop",
     [](Fixture& f) {
       g_place = f.recordOf("MOVIES");
       f.setBoth32(g_place + 2, f.rootLba());
       f.save();
       return putLogo(f);
     },
     3, [](const Fixture& f) { return f.image + ": directory record" + at() + " leads back to a directory already read (LBA " + std::to_string(f.rootLba()) + "): the directory tree loops"; }},
    {"PathNotFound", [](Fixture& f) { return std::vector<std::string>{"put", f.image, "DATA/NOPE.INT", f.host}; }, 4,
     [](const Fixture& f) { return f.image + ": DATA/NOPE.INT not found"; }},
    {"PathUnderAFile", [](Fixture& f) { return std::vector<std::string>{"put", f.image, "DATA/LOGO.INT/X", f.host}; }, 4,
     [](const Fixture& f) { return f.image + ": DATA/LOGO.INT/X not found"; }},
    {"PathIsDirectory", [](Fixture& f) { return std::vector<std::string>{"put", f.image, "/DATA/", f.host}; }, 4,
     [](const Fixture& f) { return f.image + ": /DATA/ is a directory, not a regular file"; }},
    {"NoPathGiven", [](Fixture& f) { return std::vector<std::string>{"put", f.image, "", f.host}; }, 4,
     [](const Fixture& f) { return f.image + ": no path inside the image was given"; }},
    {"OnlySeparatorsGiven", [](Fixture& f) { return std::vector<std::string>{"put", f.image, "/\\", f.host}; }, 4,
     [](const Fixture& f) { return f.image + ": no path inside the image was given"; }},
    {"PathIsSymlink", [](Fixture& f) { return std::vector<std::string>{"put", f.image, "DATA/LINK.INT", f.host}; }, 4,
     [](const Fixture& f) { return f.image + ": DATA/LINK.INT is a symbolic link, not a regular file"; }},
    {"MultiExtent", [](Fixture& f) { f.bytes[f.recordOf("LOGO.INT;1") + 25] |= 0x80; f.save(); return putLogo(f); }, 1,
     [](const Fixture& f) { return f.image + ": put does not replace DATA/LOGO.INT: it is recorded in several extents (a multi-extent file), which only get and extract copy out"; }},
    {"HostMissing", [](Fixture& f) { return std::vector<std::string>{"put", f.image, "DATA/LOGO.INT", f.dir / "none.bin"}; }, 5,
     [](const Fixture& f) { return f.dir / "none.bin" + ": cannot open: no such file or directory"; }},
    {"HostIsDirectory", [](Fixture& f) { return std::vector<std::string>{"put", f.image, "DATA/LOGO.INT", f.dir / "tree"}; }, 5,
     [](const Fixture& f) { return f.dir / "tree" + ": not a regular file"; }},
    {"HostIsTheImage", [](Fixture& f) { return std::vector<std::string>{"put", f.image, "DATA/LOGO.INT", f.image}; }, 5,
     [](const Fixture& f) { return f.image + ": is the image itself"; }},
    {"HostIsALinkToTheImage",
     [](Fixture& f) {
       std::filesystem::create_hard_link(f.image, f.dir / "same.iso");
       return std::vector<std::string>{"put", f.image, "DATA/LOGO.INT", f.dir / "same.iso"};
     },
     5, [](const Fixture& f) { return f.dir / "same.iso" + ": is the image itself"; }},
    {"GetDamaged", [](Fixture& f) { g_place = f.recordOf("LOGO.INT;1"); f.setBoth32(g_place + 2, 0x00FFFFFF); f.save(); return std::vector<std::string>{"get", f.image, "DATA/LOGO.INT", f.dir / "out.bin"}; }, 3,
     [](const Fixture& f) { return f.image + ": the data of /DATA/LOGO.INT (its record" + at() + ") lies past the end of the image"; }},
    {"GetOutputExists", [](Fixture& f) { return std::vector<std::string>{"get", f.image, "DATA/LOGO.INT", f.host}; }, 5,
     [](const Fixture& f) { return f.host + ": exists already"; }},
};

class BadInputs : public testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, GiveTheirStatusAndOneLineAndLeaveTheFilesAlone) {
  const BadInput& c = GetParam();
  Fixture f;
  g_place = 0;
  std::vector<std::string> argv = c.setUp(f);
  const Bytes image = readFile(f.image);
  const Bytes host = readFile(f.host);
  argv.insert(argv.begin(), tool());

  const RunResult result = run(argv);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, "error: " + c.message(f) + "\n");
  EXPECT_TRUE(readFile(f.image) == image);
  EXPECT_TRUE(readFile(f.host) == host);
  EXPECT_FALSE(exists(f.image + ".repack-journal"));
  EXPECT_FALSE(exists(f.dir / "out.bin"));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputs, testing::ValuesIn(kBadInputs),
                         [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

struct PermissionCase {
  const char* name;
  std::function<void(const Fixture&)> restrict;
  int status;
  std::function<std::string(const Fixture&)> message;
};

TEST(BadInputs, FilesWithoutPermissionAreRefusedWithNothingWritten) {
  namespace fs = std::filesystem;
  const std::vector<PermissionCase> cases{
      {"read-only image", [](const Fixture& f) { fs::permissions(f.image, fs::perms::owner_read | fs::perms::others_read); }, 1,
       [](const Fixture& f) { return f.image + ": cannot be opened for writing (it is read-only, or you may not write it); nothing was written"; }},
      {"unreadable host file", [](const Fixture& f) { fs::permissions(f.host, fs::perms::none); }, 5,
       [](const Fixture& f) { return f.host + ": cannot open: permission denied"; }},
  };
  for (const PermissionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const RunOptions options = asOrdinaryUser(f.dir.path(), {f.image, f.host});
    c.restrict(f);
    const RunResult result = run({tool(), "put", f.image, "DATA/LOGO.INT", f.host}, options);
    if (couldNotStart(options, result)) GTEST_SKIP() << "the tool cannot be run as an ordinary user from this build folder";
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "error: " + c.message(f) + "\n");
    EXPECT_TRUE(readFile(f.image) == f.bytes);
    EXPECT_FALSE(exists(f.image + ".repack-journal"));
  }
}

// An image that is a FIFO with no writer would block its open forever, and
// the window, which lists the image it is given, would wait with it.
TEST(BadInputs, ImageThatIsNotARegularFileIsRefusedAtOnce) {
  Fixture f;
  const std::string fifo = f.dir / "pipe.iso";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::vector<std::string>> commands{{"ls", fifo},
                                                       {"put", fifo, "DATA/LOGO.INT", f.host},
                                                       {"get", fifo, "DATA/LOGO.INT", f.dir / "out.bin"},
                                                       {"extract", fifo, f.dir / "out"}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command.front());
    std::vector<std::string> argv{"timeout", "20", tool()};
    argv.insert(argv.end(), command.begin(), command.end());
    const RunResult result = run(argv);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "error: " + fifo + ": not a regular file\n");
    EXPECT_FALSE(exists(fifo + ".repack-journal"));
    EXPECT_FALSE(exists(f.dir / "out.bin"));
    EXPECT_FALSE(exists(f.dir / "out"));
  }
}

// Their HFS catalogs would go stale, so both kinds are refused.
TEST(BadInputs, AppleHybridImagesAreRefused) {
  TempDir dir;
  makeTree(dir / "tree", {{"DATA/LOGO.INT", patternBytes(100, 1)}});
  writeFile(dir / "host.bin", patternBytes(100, 2));
  genisoimage(dir / "hfs.iso", dir / "tree", {"-hfs"});
  xorrisoImage(dir / "hfsplus.iso", dir / "tree", {"-hfsplus", "on"});
  for (const std::string& image : {dir / "hfs.iso", dir / "hfsplus.iso"}) {
    const Bytes before = readFile(image);
    const RunResult result = run({tool(), "put", image, "DATA/LOGO.INT", dir / "host.bin"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "error: " + image + ": the image also carries an Apple HFS or HFS+ file system, which this tool does not update\n");
    EXPECT_TRUE(readFile(image) == before);
  }
}

}  // namespace
}  // namespace repack::test
