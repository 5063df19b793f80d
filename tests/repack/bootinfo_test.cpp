// The boot information table against the one mastering tools write, and
// when a put writes one.
#include "plan/bootinfo.h"

#include <gtest/gtest.h>

#include "support.h"

namespace repack {
namespace {

namespace t = test;

constexpr std::uint32_t kPvdLba = 16;

bootinfo::BootFile inMemory(const Bytes& bytes) { return bootinfo::fromSource(Source::bytes(bytes)); }

Bytes tableBytesIn(const Bytes& file) {
  return Bytes(file.begin() + bootinfo::kTableAt, file.begin() + bootinfo::kTableEnd);
}

// A boot file as a mastering tool patched it with -boot-info-table, and
// the sector it put the file at.
struct Mastered {
  Bytes bytes;
  std::uint32_t lba = 0;
};

Mastered masteredWithTable(const std::string& tool, const Bytes& content) {
  t::TempDir dir;
  t::makeTree(dir / "tree", {{"boot/boot.bin", content}});
  const std::vector<std::string> boot{"-b", "boot/boot.bin", "-c", "boot/boot.cat", "-no-emul-boot", "-boot-info-table"};
  std::vector<std::string> argv = tool == "genisoimage" ? std::vector<std::string>{"genisoimage", "-quiet"}
                                                        : std::vector<std::string>{"xorriso", "-as", "mkisofs", "-quiet"};
  argv.push_back("-R");
  argv.insert(argv.end(), boot.begin(), boot.end());
  argv.insert(argv.end(), {"-o", dir / "disc.iso", dir / "tree"});
  t::runOk(argv);
  return Mastered{t::xorrisoExtract(dir / "disc.iso", "/boot/boot.bin"), t::lbaOf(dir / "disc.iso", "boot.bin")};
}

struct MasteredCase {
  const char* name;
  const char* tool;
  std::size_t size;
};

void PrintTo(const MasteredCase& c, std::ostream* out) { *out << c.name; }

class MasteredTable : public testing::TestWithParam<MasteredCase> {};

// Lengths that end in a partial word, and one that spans several chunks
// of the streaming checksum.
TEST_P(MasteredTable, IsTheTableWeBuildForTheSamePlaceAndContent) {
  const MasteredCase& c = GetParam();
  const Bytes content = t::patternBytes(c.size, 41);
  const Mastered mastered = masteredWithTable(c.tool, content);
  ASSERT_EQ(mastered.bytes.size(), content.size());

  const std::uint32_t checksum = bootinfo::checksumOf(inMemory(content));
  const bootinfo::Table table{kPvdLba, mastered.lba, static_cast<std::uint32_t>(c.size), checksum};
  EXPECT_EQ(bootinfo::bytesOf(table), tableBytesIn(mastered.bytes));
  EXPECT_EQ(bootinfo::checksumOf(inMemory(mastered.bytes)), checksum);
  EXPECT_TRUE(bootinfo::carriesTable(inMemory(mastered.bytes), kPvdLba));
  EXPECT_FALSE(bootinfo::carriesTable(inMemory(content), kPvdLba));
  EXPECT_FALSE(bootinfo::carriesTable(inMemory(mastered.bytes), kPvdLba + 1));
}

INSTANTIATE_TEST_SUITE_P(, MasteredTable,
                         testing::Values(MasteredCase{"GenisoimageWholeWords", "genisoimage", 2048},
                                         MasteredCase{"GenisoimageOneByteOver", "genisoimage", 2049},
                                         MasteredCase{"GenisoimageThreeBytesOver", "genisoimage", 5003},
                                         MasteredCase{"GenisoimageManyChunks", "genisoimage", (5 << 19) + 1},
                                         MasteredCase{"XorrisoWholeWords", "xorriso", 2048},
                                         MasteredCase{"XorrisoTwoBytesOver", "xorriso", 4098},
                                         MasteredCase{"XorrisoManyChunks", "xorriso", (5 << 19) + 2}),
                         [](const testing::TestParamInfo<MasteredCase>& info) { return std::string(info.param.name); });

// The files a put meets: boot images mastered with and without a table,
// loaders taken from other images, syslinux's own as it ships.
struct Files {
  Bytes plain = t::patternBytes(38912, 5);                      // no table
  Mastered here = masteredWithTable("genisoimage", plain);     // patched for its place
  Mastered elsewhere = masteredWithTable("genisoimage", t::patternBytes(20000, 6));
  Bytes grown = withZeros(here.bytes, 8192);                    // the issue's LONGER
  Bytes shipped = shippedLike(elsewhere.bytes);

  static Bytes withZeros(Bytes bytes, std::size_t count) {
    bytes.resize(bytes.size() + count, 0);
    return bytes;
  }
  // As syslinux ships isolinux.bin: a table for LBA 0, reserved bytes 0xDEADBEEF.
  static Bytes shippedLike(Bytes bytes) {
    putLe32(bytes.data() + bootinfo::kFileLba, 0);
    for (std::size_t at = bootinfo::kChecksum + 4; at < bootinfo::kTableEnd; at += 4) putLe32(bytes.data() + at, 0xDEADBEEF);
    return bytes;
  }
  static Bytes withWord(Bytes bytes, std::size_t at, std::uint32_t value) {
    putLe32(bytes.data() + at, value);
    return bytes;
  }
};

const Files& files() {
  static const Files made;
  return made;
}

TEST(BootInfoTable, IsWrittenWhenTheOldFileOrTheNewDataCarriesOne) {
  const Files& f = files();
  constexpr std::uint32_t kNewLba = 1024;
  const struct {
    const char* name;
    const Bytes& old;
    Bytes replacement;
    bool written;
  } cases[] = {
      {"grown copy of a patched loader", f.here.bytes, f.grown, true},
      {"data without a table over a patched loader", f.here.bytes, t::patternBytes(3000, 8), true},
      {"loader patched for another image over plain data", f.plain, f.elsewhere.bytes, true},
      {"loader as syslinux ships it over plain data", f.plain, f.shipped, true},
      {"plain data over plain data", f.plain, t::patternBytes(38912, 9), false},
      {"data too short for a table over a patched loader", f.here.bytes, t::patternBytes(63, 8), false},
      {"the shortest data that holds a table", f.here.bytes, t::patternBytes(64, 8), true},
      {"table with a wrong checksum", f.plain, Files::withWord(f.elsewhere.bytes, bootinfo::kChecksum, 1), false},
      {"table with a wrong length", f.plain, Files::withWord(f.elsewhere.bytes, bootinfo::kFileLength, 20001), false},
      {"table naming another descriptor", f.plain, Files::withWord(f.elsewhere.bytes, bootinfo::kPvdLba, 17), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<bootinfo::Table> table =
        bootinfo::tableToWrite(inMemory(c.old), inMemory(c.replacement), kPvdLba, kNewLba);
    ASSERT_EQ(table.has_value(), c.written);
    if (!table) continue;
    EXPECT_EQ(table->pvdLba, kPvdLba);
    EXPECT_EQ(table->fileLba, kNewLba);
    EXPECT_EQ(table->fileLength, c.replacement.size());
    EXPECT_EQ(table->checksum, bootinfo::checksumOf(inMemory(c.replacement)));
  }
}

// The grown loader's table, written, is the one genisoimage writes for it.
TEST(BootInfoTable, WrittenForGrownLoaderIsTheMasteringToolsTable) {
  const Files& f = files();
  const Mastered remastered = masteredWithTable("genisoimage", f.grown);
  const std::optional<bootinfo::Table> table =
      bootinfo::tableToWrite(inMemory(f.here.bytes), inMemory(f.grown), kPvdLba, remastered.lba);
  ASSERT_TRUE(table);
  EXPECT_EQ(bootinfo::bytesOf(*table), tableBytesIn(remastered.bytes));
}

// The check after writing reads the data with its table in chunks of any
// size and place: each one gets the table's bytes where it covers them.
TEST(BootInfoTable, LaidOverDataReadsBackInAnyWindow) {
  const Bytes data = t::patternBytes(300, 12);
  const bootinfo::Table table{kPvdLba, 1024, 300, 0x89ABCDEF};
  Bytes expected = data;
  const Bytes tableBytes = bootinfo::bytesOf(table);
  std::copy(tableBytes.begin(), tableBytes.end(), expected.begin() + bootinfo::kTableAt);
  const Source laid = bootinfo::withTable(Source::bytes(data), table);
  ASSERT_EQ(laid.length(), data.size());
  const std::pair<std::size_t, std::size_t> windows[] = {{0, 300}, {0, 8}, {5, 10}, {8, 56}, {30, 100}, {63, 1}, {64, 236}};
  for (const auto& [at, length] : windows) {
    Bytes read(length);
    laid.read(at, read.data(), length);
    EXPECT_EQ(read, Bytes(expected.begin() + static_cast<std::ptrdiff_t>(at),
                          expected.begin() + static_cast<std::ptrdiff_t>(at + length)))
        << "bytes " << at << " to " << at + length;
  }
}

}  // namespace
}  // namespace repack
