#include "plan/udfupdate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "disc_fixtures.h"
#include "support.h"

namespace fx = repack::fixtures;
namespace t = repack::test;
using repack::Bytes;
using repack::Edit;

namespace {

Bytes randomBytes(std::size_t size, unsigned seed) { return t::patternBytes(size, seed); }

// The UDF side of a put, with the ISO 9660 side's data placement done here
// by hand: the new data is written where the core would put it, and the
// result is read back with 7-Zip and udfinfo, which read UDF themselves.
class UdfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    t::makeTree(dir / "tree", {{"DATA/LOGO.INT", randomBytes(10000, 1)},
                               {"OTHER.BIN", randomBytes(7000, 2)},
                               {"EMPTY.BIN", {}}});
    image = dir / "udf.iso";
    t::genisoimage(image, dir / "tree", {"-udf"});
    original = t::readFile(image);
  }

  // Plans the UDF changes plus the data, applies them as the plain layout
  // would, and returns the plan.
  Edit put(const std::string& path, const Bytes& data, bool relocate) {
    auto opened = repack::Image::open(image);
    const auto tree = repack::UdfTree::open(opened);
    const std::uint64_t start = tree.reader().volume().partitionStart();
    std::vector<std::string> names;
    std::stringstream parts(path);
    for (std::string part; std::getline(parts, part, '/');) names.push_back(part.substr(0, part.find(';')));
    auto old = tree.reader().findPath(names);
    if (!old) throw std::runtime_error("fixture lacks " + names.back());
    const std::uint64_t isoSector = old->extents.empty() ? 0 : start + old->extents.front().block;
    const repack::UdfFile file = tree.locate(path, isoSector, old->informationLength);

    repack::UdfPlacement placement;
    placement.oldImageSectors = opened.sectorCount();
    placement.firstSector = relocate ? opened.sectorCount() : isoSector;
    placement.size = data.size();
    placement.newImageSectors =
        relocate ? placement.firstSector + repack::sectorsFor(data.size()) + 150 : opened.sectorCount();
    Edit plan;
    // In place, the rest of the old allocation is cleared, as the core does.
    Bytes padded = data;
    const std::uint64_t oldAllocation = relocate ? 0 : repack::sectorsFor(old->informationLength);
    padded.resize(std::max(repack::sectorsFor(data.size()), oldAllocation) * 2048, 0);
    if (!padded.empty()) plan.add(placement.firstSector * 2048, padded, "data");
    repack::UdfUpdate(tree, file).plan(plan, placement);
    if (relocate) plan.growTo(placement.newImageSectors);

    Bytes bytes = original;
    bytes.resize(std::max<std::uint64_t>(bytes.size(), plan.sectorCount() * 2048), 0);
    for (const auto& change : plan.changes())
      change.source.read(0, bytes.data() + change.offset, change.source.length());
    t::writeFile(image, bytes);
    return plan;
  }

  // 7-Zip reports a missing end anchor as a header error, so a clean exit
  // also says the anchors are where it looks for them.
  Bytes extractWith7z(const std::string& name) {
    const auto out = dir / "out";
    std::filesystem::remove_all(out);
    t::runOk({"7z", "x", "-y", "-o" + out, image, name});
    return t::readFile(out + "/" + name);
  }

  std::string udfinfo() { return t::runOk({"udfinfo", image}); }

  t::TempDir dir;
  std::string image;
  Bytes original;
};

TEST_F(UdfUpdate, InPlaceChangesOnlyTheFileEntryAndTheData) {
  const Bytes smaller = randomBytes(6000, 3);
  const Edit plan = put("DATA/LOGO.INT;1", smaller, false);

  EXPECT_EQ(extractWith7z("DATA/LOGO.INT"), smaller);
  EXPECT_EQ(extractWith7z("OTHER.BIN"), randomBytes(7000, 2));
  const repack::udf::Reader reader(fx::plainImageSource(image));
  const auto entry = *reader.findPath({"DATA", "LOGO.INT"});
  EXPECT_EQ(entry.informationLength, 6000u);
  EXPECT_EQ(entry.logicalBlocksRecorded, 3u);
  // Apart from the data, every change lies in the file's entry.
  for (const auto& change : plan.changes()) {
    if (change.what == "data") continue;
    EXPECT_GE(change.offset, entry.at);
    EXPECT_LE(change.end(), entry.at + 2048);
  }
  EXPECT_NE(udfinfo().find("integrity=closed"), std::string::npos);
}

TEST_F(UdfUpdate, RelocationGrowsThePartitionAndMovesTheEndAnchor) {
  const Bytes larger = randomBytes(50000, 4);
  const std::uint64_t oldSectors = original.size() / 2048;
  std::uint64_t oldPartitionEnd = 0;
  {
    const repack::udf::Reader before(fx::plainImageSource(image));
    oldPartitionEnd = before.volume().partitionStart() + before.volume().partitionLength();
  }
  put("data/logo.int", larger, true);

  EXPECT_EQ(extractWith7z("DATA/LOGO.INT"), larger);
  EXPECT_EQ(extractWith7z("OTHER.BIN"), randomBytes(7000, 2));
  const repack::udf::Reader reader(fx::plainImageSource(image));
  const auto& volume = reader.volume();
  const std::uint64_t newSectors = oldSectors + 25 + 150;
  EXPECT_EQ(volume.anchorSectors, (std::vector<std::uint32_t>{256, static_cast<std::uint32_t>(newSectors - 1)}));
  EXPECT_EQ(volume.partitionStart() + volume.partitionLength(), oldSectors + 25);
  EXPECT_EQ(volume.partitions[1].length, volume.partitionLength());
  EXPECT_EQ(volume.integrity.size, volume.partitionLength());
  // genisoimage fills its tail padding with anchors; those the partition
  // now covers are cleared.
  const Bytes bytes = t::readFile(image);
  for (std::uint64_t sector = oldPartitionEnd; sector < newSectors - 1; ++sector)
    EXPECT_FALSE(repack::udf::isAnchorAt(bytes.data() + sector * 2048, sector)) << sector;

  const auto info = udfinfo();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(info, match, std::regex("start=(\\d+), blocks=(\\d+), type=PSPACE"))) << info;
  EXPECT_EQ(std::stoul(match[2]), volume.partitionLength());
  EXPECT_NE(info.find("start=" + std::to_string(newSectors - 1) + ", blocks=1, type=ANCHOR"), std::string::npos)
      << info;
  EXPECT_EQ(info.find("start=" + std::to_string(oldSectors - 1) + ", blocks=1, type=ANCHOR"), std::string::npos)
      << info;
}

// With sector 256 unreadable the volume is read through the end anchor,
// and that one is the pattern for the new end anchor.
TEST_F(UdfUpdate, ANewEndAnchorIsCopiedFromASoundOne) {
  std::fill(original.begin() + 256 * 2048, original.begin() + 257 * 2048, 0);
  t::writeFile(image, original);
  const Bytes larger = randomBytes(50000, 5);
  put("DATA/LOGO.INT", larger, true);

  const std::uint64_t newLast = original.size() / 2048 + 25 + 150 - 1;
  const repack::udf::Reader reader(fx::plainImageSource(image));
  EXPECT_EQ(reader.volume().anchorSectors, (std::vector<std::uint32_t>{static_cast<std::uint32_t>(newLast)}));
  EXPECT_EQ(reader.readContent(*reader.findPath({"DATA", "LOGO.INT"})), larger);
}

TEST_F(UdfUpdate, AnEmptyFileGainsItsFirstAllocationDescriptor) {
  const Bytes content = randomBytes(3000, 5);
  put("EMPTY.BIN", content, true);
  EXPECT_EQ(extractWith7z("EMPTY.BIN"), content);
  const repack::udf::Reader reader(fx::plainImageSource(image));
  const auto entry = *reader.findPath({"EMPTY.BIN"});
  ASSERT_EQ(entry.extents.size(), 1u);
  EXPECT_EQ(entry.adsLength, 8u);
}

TEST_F(UdfUpdate, EmptyingAFileDropsItsAllocationDescriptors) {
  put("OTHER.BIN", {}, false);
  const repack::udf::Reader reader(fx::plainImageSource(image));
  const auto entry = *reader.findPath({"OTHER.BIN"});
  EXPECT_TRUE(entry.extents.empty());
  EXPECT_EQ(entry.adsLength, 0u);
  EXPECT_EQ(entry.informationLength, 0u);
  EXPECT_TRUE(extractWith7z("OTHER.BIN").empty());
}

// A name the UDF tree does not hold (an ISO 9660 8.3 name, say) is found by
// the place of its data; a place no UDF file has is a disagreement.
TEST_F(UdfUpdate, TheFileIsFoundByItsDataWhenTheNamesDiffer) {
  auto opened = repack::Image::open(image);
  const auto tree = repack::UdfTree::open(opened);
  const auto logo = *tree.reader().findPath({"DATA", "LOGO.INT"});
  const std::uint64_t sector = tree.reader().volume().partitionStart() + logo.extents.front().block;
  EXPECT_EQ(tree.locate("DATA/LOGO_1.INT", sector, 10000).entry.block, logo.block);

  try {
    tree.locate("\\DATA\\LOGO.INT", sector + 1, 10000);
    FAIL() << "no error";
  } catch (const repack::Failure& failure) {
    EXPECT_EQ(failure.status(), repack::Status::Damaged);
    EXPECT_EQ(std::string(failure.what()),
              image + ": the UDF tree holds no file with the data of /DATA/LOGO.INT; "
                               "its ISO 9660 and UDF views disagree");
  }
}

// genisoimage writes File Entries only and mkudffs cannot add files, so
// the test turns LOGO.INT's File Entry into the Extended File Entry that
// UDF 2.x writers record (ECMA-167 4/14.17), fields moved to their places.
void makeExtendedEntry(Bytes& image, std::uint64_t at) {
  const Bytes entry(image.begin() + static_cast<std::ptrdiff_t>(at), image.begin() + static_cast<std::ptrdiff_t>(at + 2048));
  Bytes extended(2048, 0);
  auto move = [&](std::size_t from, std::size_t to, std::size_t length) {
    std::copy_n(entry.begin() + static_cast<std::ptrdiff_t>(from), length, extended.begin() + static_cast<std::ptrdiff_t>(to));
  };
  const std::uint32_t eaLength = repack::ByteView(entry, 0).le32(168);
  const std::uint32_t adLength = repack::ByteView(entry, 0).le32(172);
  move(0, 0, 64);                              // tag, ICB tag, ids, information length
  move(56, 64, 8);                             // object size: no streams, so the same
  move(64, 72, 8);                             // logical blocks recorded
  move(72, 80, 24);                            // access and modification time
  move(84, 104, 12);                           // creation time: the modification time
  move(96, 116, 12);                           // attribute time
  move(108, 128, 4);                           // checkpoint
  move(112, 136, 16);                          // extended attribute ICB
  move(128, 168, 40);                          // implementation identifier, unique id
  move(168, 208, 8 + eaLength + adLength);     // lengths, attributes, descriptors
  repack::putLe16(extended.data(), repack::udf::kExtendedFileEntryTag);
  repack::putLe16(extended.data() + repack::udf::kTagCrcLengthAt, static_cast<std::uint16_t>(216 + eaLength + adLength - 16));
  repack::udf::sealDescriptor(extended.data(), extended.size());
  std::copy(extended.begin(), extended.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

TEST_F(UdfUpdate, AnExtendedFileEntryGetsItsObjectSizeToo) {
  {
    const repack::udf::Reader reader(fx::plainImageSource(image));
    makeExtendedEntry(original, reader.findPath({"DATA", "LOGO.INT"})->at);
  }
  t::writeFile(image, original);
  for (const auto& [size, relocate] : {std::pair<std::size_t, bool>{4000, false}, {60000, true}}) {
    SCOPED_TRACE(size);
    put("DATA/LOGO.INT", randomBytes(size, 8), relocate);
    original = t::readFile(image);
    EXPECT_EQ(extractWith7z("DATA/LOGO.INT"), randomBytes(size, 8));
    const repack::udf::Reader reader(fx::plainImageSource(image));
    const auto entry = *reader.findPath({"DATA", "LOGO.INT"});
    ASSERT_EQ(entry.tagId, repack::udf::kExtendedFileEntryTag);
    EXPECT_EQ(entry.informationLength, size);
    EXPECT_EQ(repack::ByteView(original, 0).le64(entry.at + *entry.objectSizeAt), size);
    EXPECT_EQ(entry.logicalBlocksRecorded, (size + 2047) / 2048);
  }
}

// An open volume (integrity type 0) may be in use by a writer: its
// partition is not grown, though an in-place put is still fine.
TEST_F(UdfUpdate, AnOpenVolumeIsNotGrown) {
  std::uint64_t integrityAt = 0;
  {
    const repack::udf::Reader reader(fx::plainImageSource(image));
    integrityAt = reader.volume().integrity.descriptorAt;
  }
  original[integrityAt + 28] = 0;
  repack::udf::sealDescriptor(original.data() + integrityAt, 2048);
  t::writeFile(image, original);

  put("DATA/LOGO.INT", randomBytes(9000, 6), false);
  EXPECT_EQ(extractWith7z("DATA/LOGO.INT"), randomBytes(9000, 6));
  try {
    put("DATA/LOGO.INT", randomBytes(90000, 7), true);
    FAIL() << "no error";
  } catch (const repack::Failure& failure) {
    EXPECT_EQ(failure.status(), repack::Status::Other);
    EXPECT_EQ(std::string(failure.what()),
              image + ": the UDF volume is not closed; its partition cannot be grown safely");
  }
}

}  // namespace
