#include "fs/udf.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "disc_fixtures.h"
#include "support.h"

namespace udf = repack::udf;
namespace fx = repack::fixtures;
namespace t = repack::test;

namespace {

// A genisoimage UDF bridge image with a deep tree, a long mixed-case name,
// a name outside Latin-1 (stored as 16-bit Unicode) and an empty file.
class GenisoimageUdf : public ::testing::Test {
 protected:
  void SetUp() override {
    files = {{"DATA/LOGO.INT", t::patternBytes(10000, 1)},
             {"readme.txt", {'h', 'i', '\n'}},
             {"empty.bin", {}},
             {"deep/er/still/Long_Name_file.dat", t::patternBytes(5000, 2)},
             {"\xCE\xA9mega.txt", t::patternBytes(100, 3)}};
    t::makeTree(dir / "tree", files);
    image = dir / "udf.iso";
    t::genisoimage(image, dir / "tree", {"-udf", "-J", "-R"});
  }

  t::Bytes imageBytes() const { return t::readFile(image); }
  void rewrite(const t::Bytes& bytes) const { t::writeFile(image, bytes); }

  t::TempDir dir;
  std::string image;
  t::TreeFiles files;
};

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
    parts.push_back(path.substr(start, slash - start));
  parts.push_back(path.substr(start));
  return parts;
}

// udfinfo's "start=257, blocks=40, type=PSPACE" line.
std::pair<std::uint32_t, std::uint32_t> udfinfoPartition(const std::string& image) {
  const std::string info = t::runOk({"udfinfo", image});
  std::smatch match;
  if (!std::regex_search(info, match, std::regex("start=(\\d+), blocks=(\\d+), type=PSPACE")))
    return {0, 0};
  return {static_cast<std::uint32_t>(std::stoul(match[1])),
          static_cast<std::uint32_t>(std::stoul(match[2]))};
}

TEST_F(GenisoimageUdf, VolumeMatchesWhatUdfinfoReports) {
  const udf::Reader reader(fx::plainImageSource(image));
  const auto& volume = reader.volume();
  const auto [start, blocks] = udfinfoPartition(image);

  EXPECT_EQ(volume.partitionStart(), start);
  EXPECT_EQ(volume.partitionLength(), blocks);
  ASSERT_EQ(volume.partitions.size(), 2u);  // main and reserve sequence
  EXPECT_NE(volume.partitions[0].descriptorAt, volume.partitions[1].descriptorAt);
  EXPECT_EQ(volume.integrity.size, blocks);
  EXPECT_TRUE(volume.integrity.closed);
  const std::uint64_t lastSector = imageBytes().size() / 2048 - 1;
  EXPECT_EQ(volume.anchorSectors, (std::vector<std::uint32_t>{256, static_cast<std::uint32_t>(lastSector)}));
}

// Every file is found by its path and reads back as written; its data sits
// where the ISO 9660 side (read by isoinfo) says it does.
TEST_F(GenisoimageUdf, EveryFileIsFoundAndReadsBackAtItsIsoAddress) {
  const udf::Reader reader(fx::plainImageSource(image));
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    const auto entry = reader.findPath(splitPath(name));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->tagId, udf::kFileEntryTag);
    EXPECT_FALSE(entry->isDirectory());
    EXPECT_EQ(entry->informationLength, content.size());
    EXPECT_EQ(entry->logicalBlocksRecorded, (content.size() + 2047) / 2048);
    EXPECT_EQ(reader.readContent(*entry), content);
  }
  const auto logo = reader.findPath({"DATA", "LOGO.INT"});
  ASSERT_EQ(logo->extents.size(), 1u);
  EXPECT_EQ(reader.volume().partitionStart() + logo->extents[0].block, t::lbaOf(image, "LOGO.INT"));
}

TEST_F(GenisoimageUdf, FieldPositionsPointAtTheRecordedValues) {
  const udf::Reader reader(fx::plainImageSource(image));
  const auto bytes = imageBytes();
  auto le32At = [&bytes](std::uint64_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
  };
  const auto logo = *reader.findPath({"DATA", "LOGO.INT"});
  EXPECT_EQ(le32At(logo.at + logo.informationLengthAt), 10000u);
  EXPECT_EQ(le32At(logo.at + logo.logicalBlocksRecordedAt), 5u);
  EXPECT_EQ(le32At(logo.at + logo.adLengthAt), 8u);
  EXPECT_EQ(le32At(logo.extents[0].descriptorAt), 10000u);
  EXPECT_EQ(le32At(logo.extents[0].descriptorAt + 4), logo.extents[0].block);
  for (const auto& partition : reader.volume().partitions)
    EXPECT_EQ(le32At(partition.descriptorAt + udf::kPdLength), partition.length);
  EXPECT_EQ(le32At(reader.volume().integrity.sizeAt), reader.volume().integrity.size);

  const auto empty = *reader.findPath({"empty.bin"});
  EXPECT_TRUE(empty.extents.empty());
  EXPECT_EQ(empty.adsLength, 0u);
}

TEST_F(GenisoimageUdf, NamesMatchIgnoringCaseAndMissingOnesAreNotFound) {
  const udf::Reader reader(fx::plainImageSource(image));
  EXPECT_TRUE(reader.findPath({"data", "logo.int"}));
  EXPECT_TRUE(reader.findPath({"DEEP", "ER", "STILL", "long_name_FILE.DAT"}));
  EXPECT_FALSE(reader.findPath({"DATA", "NOPE.INT"}));
  EXPECT_FALSE(reader.findPath({"readme.txt", "below"}));
  const auto data = reader.findPath({"DATA"});
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->isDirectory());
  const auto entries = reader.readDirectory(*data);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "LOGO.INT");
}

TEST_F(GenisoimageUdf, ResealingAnUntouchedDescriptorChangesNothing) {
  const udf::Reader reader(fx::plainImageSource(image));
  const auto bytes = imageBytes();
  const auto logo = *reader.findPath({"DATA", "LOGO.INT"});
  std::vector<std::uint8_t> entry(bytes.begin() + static_cast<std::ptrdiff_t>(logo.at),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(logo.at + 2048));
  const auto before = entry;
  entry[udf::kTagChecksumAt] ^= 0x55;
  entry[udf::kTagCrcAt] ^= 0x55;
  udf::sealDescriptor(entry.data(), entry.size());
  EXPECT_EQ(entry, before);
}

// What a reader's exception says about the image.
enum class Kind { Damaged, Unsupported };

// Runs `read`, which must fail with this kind of exception, and gives its text.
std::string failureOf(const std::function<void()>& read, Kind kind) {
  try {
    read();
    ADD_FAILURE() << "no error";
  } catch (const repack::Damage& damage) {
    EXPECT_EQ(kind, Kind::Damaged) << damage.what();
    return damage.what();
  } catch (const repack::Unsupported& unsupported) {
    EXPECT_EQ(kind, Kind::Unsupported) << unsupported.what();
    return unsupported.what();
  }
  return {};
}

void expectFailure(const std::function<void()>& read, Kind kind, const std::string& message) {
  const std::string what = failureOf(read, kind);
  EXPECT_NE(what.find(message), std::string::npos) << what;
}

// Bad images made by patching a good one at known places; `reseal` renews
// the tag so that the semantic check, not the CRC, has to catch the fault.
struct DamageCase {
  const char* name;
  std::function<std::uint64_t(const udf::Reader&, const udf::FileEntry& logo)> descriptorAt;
  std::size_t offset;
  std::uint32_t value;
  bool reseal;
  Kind kind;
  const char* message;
};

class UdfDamage : public GenisoimageUdf, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(UdfDamage, IsReportedWithItsPlace) {
  const auto& c = GetParam();
  std::uint64_t at = 0;
  {
    const udf::Reader reader(fx::plainImageSource(image));
    at = c.descriptorAt(reader, *reader.findPath({"DATA", "LOGO.INT"}));
  }
  auto bytes = imageBytes();
  for (int i = 0; i < 4; ++i) bytes[at + c.offset + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
  if (c.reseal) udf::sealDescriptor(bytes.data() + at, 2048);
  rewrite(bytes);

  const std::string what = failureOf(
      [&] {
        const udf::Reader reader(fx::plainImageSource(image));
        reader.readContent(*reader.findPath({"DATA", "LOGO.INT"}));
      },
      c.kind);
  EXPECT_NE(what.find(c.message), std::string::npos) << what;
  EXPECT_NE(what.find("at byte "), std::string::npos) << what;
}

std::uint64_t anchorAt(const udf::Reader&, const udf::FileEntry&) { return 256 * 2048; }
std::uint64_t mainPartitionAt(const udf::Reader& r, const udf::FileEntry&) {
  return r.volume().partitions[0].descriptorAt;
}
std::uint64_t reservePartitionAt(const udf::Reader& r, const udf::FileEntry&) {
  return r.volume().partitions[1].descriptorAt;
}
std::uint64_t logicalVolumeAt(const udf::Reader& r, const udf::FileEntry&) {
  return r.volume().partitions[0].descriptorAt + 2048;  // genisoimage writes it next
}
std::uint64_t integrityAt(const udf::Reader& r, const udf::FileEntry&) {
  return r.volume().integrity.descriptorAt;
}
std::uint64_t logoEntryAt(const udf::Reader&, const udf::FileEntry& logo) { return logo.at; }

INSTANTIATE_TEST_SUITE_P(
    , UdfDamage,
    ::testing::Values(
        DamageCase{"AnchorChecksum", anchorAt, 4, 0x12345678, false, Kind::Damaged, "tag checksum"},
        DamageCase{"AnchorPointsPastTheEnd", anchorAt, 20, 0x7FFFFFF0, true, Kind::Damaged,
                   "past the end of the image"},
        DamageCase{"PartitionCrc", mainPartitionAt, 100, 0xDEADBEEF, false, Kind::Damaged,
                   "descriptor CRC"},
        DamageCase{"PartitionPastTheEnd", mainPartitionAt, 192, 0x00100000, true, Kind::Damaged,
                   "partition runs past the end"},
        DamageCase{"SequencesDisagree", reservePartitionAt, 192, 30, true, Kind::Damaged,
                   "disagrees with the main sequence"},
        DamageCase{"BlockSize4096", logicalVolumeAt, 212, 4096, true, Kind::Unsupported,
                   "logical block size 4096"},
        DamageCase{"SparablePartitionMap", logicalVolumeAt, 440, 0x00004002, true,
                   Kind::Unsupported, "partition map of type 2"},
        DamageCase{"IntegrityChained", integrityAt, 32, 2048, true, Kind::Unsupported,
                   "integrity sequence continues"},
        DamageCase{"EntryTagLocation", logoEntryAt, 12, 7, true, Kind::Damaged, "tag location 7"},
        DamageCase{"EntryLongerThanAllocated", logoEntryAt, 56, 20000, true, Kind::Damaged,
                   "information length 20000 exceeds the 10000 bytes allocated"},
        DamageCase{"ExtentPastThePartition", logoEntryAt, 180, 0x00FFFFFF, true, Kind::Damaged,
                   "past the end of the partition"},
        DamageCase{"AdAreaPastTheBlock", logoEntryAt, 172, 4000, true, Kind::Damaged,
                   "runs past its end"},
        DamageCase{"ExtendedAds", logoEntryAt, 34, 0x0232, true, Kind::Unsupported,
                   "extended allocation descriptors"},
        DamageCase{"EmbeddedData", logoEntryAt, 34, 0x0233, true, Kind::Unsupported,
                   "data embedded"},
        DamageCase{"ContinuedAds", logoEntryAt, 176, 0xC0000800, true, Kind::Unsupported,
                   "continue in another extent"},
        DamageCase{"HugeUnrecordedExtent", logoEntryAt, 176, 0xBFFFF800, true, Kind::Unsupported,
                   "unrecorded extents"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GenisoimageUdf, ATruncatedImageIsDamage) {
  auto bytes = imageBytes();
  bytes.resize(280 * 2048);
  rewrite(bytes);
  expectFailure([&] { udf::Reader reader(fx::plainImageSource(image)); }, Kind::Damaged,
                "partition runs past the end of the image");
}

// The CRC-16 of UDF tags, checked against the published check value of
// CRC-16/XMODEM (same polynomial and initial value) for "123456789".
TEST(UdfTag, CrcMatchesItsPolynomialsCheckValue) {
  const char digits[] = "123456789";
  EXPECT_EQ(udf::descriptorCrc(reinterpret_cast<const std::uint8_t*>(digits), 9), 0x31C3);
}

// mkudffs writes newer revisions with Extended File Entries; without root
// rights it cannot add files, so these images show the structure only.
struct MkudffsCase {
  const char* name;
  std::vector<std::string> options;
  std::uint16_t rootTag;
  bool adsHandled;
};

class MkudffsImage : public ::testing::TestWithParam<MkudffsCase> {};

TEST_P(MkudffsImage, RootDirectoryIsReadOrRefusedClearly) {
  t::TempDir dir;
  const auto image = dir / "empty.udf";
  std::vector<std::string> argv = {"mkudffs", "--new-file", "--media-type=hd", "--blocksize=2048"};
  argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
  argv.insert(argv.end(), {image, "3000"});
  t::runOk(argv);

  const udf::Reader reader(fx::plainImageSource(image));
  EXPECT_EQ(reader.volume().anchorSectors, (std::vector<std::uint32_t>{256, 2999}));
  const auto [start, blocks] = udfinfoPartition(image);
  EXPECT_EQ(reader.volume().partitionStart(), start);
  EXPECT_EQ(reader.volume().partitionLength(), blocks);
  if (!GetParam().adsHandled) {
    EXPECT_THROW(reader.findPath({}), repack::Unsupported);
    return;
  }
  const auto root = reader.findPath({});
  ASSERT_TRUE(root);
  EXPECT_EQ(root->tagId, GetParam().rootTag);
  EXPECT_TRUE(root->isDirectory());
  EXPECT_TRUE(reader.readDirectory(*root).empty());  // only the parent entry
  EXPECT_FALSE(reader.findPath({"anything"}));
}

INSTANTIATE_TEST_SUITE_P(
    , MkudffsImage,
    ::testing::Values(
        MkudffsCase{"Udf201Short", {"--udfrev=2.01", "--ad=short"}, udf::kExtendedFileEntryTag, true},
        MkudffsCase{"Udf201Long", {"--udfrev=2.01", "--ad=long"}, udf::kExtendedFileEntryTag, true},
        MkudffsCase{"Udf150Short", {"--udfrev=1.50", "--ad=short"}, udf::kFileEntryTag, true},
        MkudffsCase{"Udf102Embedded", {"--udfrev=1.02", "--ad=inicb"}, udf::kFileEntryTag, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MkudffsVirtualPartition, IsRefusedWhenOpened) {
  t::TempDir dir;
  const auto image = dir / "vat.udf";
  t::runOk({"mkudffs", "--new-file", "--media-type=cdr", "--blocksize=2048", image, "3000"});
  expectFailure([&] { udf::Reader reader(fx::plainImageSource(image)); }, Kind::Unsupported, "partition map of type 2");
}

}  // namespace
