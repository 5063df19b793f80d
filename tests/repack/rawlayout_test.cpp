#include "sector/rawlayout.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "disc_fixtures.h"
#include "support.h"

namespace cd = repack::cd;
namespace fx = repack::fixtures;
namespace t = repack::test;
using repack::Bytes;
using repack::Edit;
using repack::RawLayout;

namespace {

// A small ISO made by genisoimage and its raw twin in each data mode.
class RawImage : public ::testing::TestWithParam<cd::SectorMode> {
 protected:
  void SetUp() override {
    t::makeTree(dir / "tree", {{"A.DAT", Bytes(5000, 0x5A)}});
    t::genisoimage(dir / "a.iso", dir / "tree", {});
    fx::isoToRaw(dir / "a.iso", dir / "a.bin", dir / "a.cue", GetParam());
    iso = t::readFile(dir / "a.iso");
    original = t::readFile(dir / "a.bin");
  }

  repack::FileHandle openBin() const {
    return repack::openFile(dir / "a.bin", O_RDONLY, repack::Status::Damaged);
  }

  // The image as it is after the edit's regions are written.
  Bytes applied(const repack::FileEdit& edit) const {
    Bytes image = original;
    image.resize(edit.newLength, 0);
    for (const auto& region : edit.regions)
      region.source.read(0, image.data() + region.offset, region.source.length());
    return image;
  }

  std::vector<std::uint64_t> changedSectors(const Bytes& image) const {
    std::vector<std::uint64_t> changed;
    for (std::uint64_t lba = 0; lba < original.size() / cd::kRawSectorSize; ++lba)
      if (!std::equal(original.begin() + lba * cd::kRawSectorSize,
                      original.begin() + (lba + 1) * cd::kRawSectorSize,
                      image.begin() + lba * cd::kRawSectorSize))
        changed.push_back(lba);
    return changed;
  }

  t::TempDir dir;
  Bytes iso;
  Bytes original;
};

TEST_P(RawImage, IsDetectedAndReadsAsTheIsoItCameFrom) {
  const auto file = openBin();
  const auto layout = RawLayout::detect(file);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->geometry().trackMode, GetParam());
  const std::uint64_t sectors = layout->wholeSectors(file.length());
  ASSERT_EQ(sectors, iso.size() / 2048);
  Bytes logical(sectors * 2048);
  layout->read(file, 0, sectors, logical.data());
  EXPECT_EQ(logical, iso);

  const auto plain = repack::openFile(dir / "a.iso", O_RDONLY, repack::Status::Damaged);
  EXPECT_FALSE(RawLayout::detect(plain));
}

// Bytes changed in two sectors (one change crossing from 20 into 21):
// exactly those two sectors change, and both check out afterwards.
TEST_P(RawImage, InPlaceChangesReencodeExactlyTheSectorsTheyTouch) {
  const auto file = openBin();
  const auto layout = RawLayout::detect(file);
  Edit plan;
  plan.add(20 * 2048 + 2040, Bytes(16, 0xA5), "across a sector boundary");
  plan.add(30 * 2048 + 7, Bytes(4, 0xEE), "a size field");
  const auto image = applied(layout->toFile(file, plan));

  EXPECT_EQ(image.size(), original.size());
  EXPECT_EQ(changedSectors(image), (std::vector<std::uint64_t>{20, 21, 30}));
  for (std::uint64_t lba : {20, 21, 30}) EXPECT_TRUE(cd::sectorIsIntact(image.data() + lba * 2352)) << lba;
  Bytes expected = iso;
  std::fill_n(expected.begin() + 20 * 2048 + 2040, 16, 0xA5);
  std::fill_n(expected.begin() + 30 * 2048 + 7, 4, 0xEE);
  for (std::uint64_t lba : {20, 21, 30})
    EXPECT_TRUE(std::equal(expected.begin() + lba * 2048, expected.begin() + (lba + 1) * 2048,
                           image.begin() + lba * 2352 + cd::userDataOffset(GetParam())));
}

// A change that writes the bytes already there leaves the sector's bytes
// as they are, even one whose EDC is wrong on purpose.
TEST_P(RawImage, ASectorWhoseDataStaysKeepsItsBytes) {
  const std::size_t edcAt = GetParam() == cd::SectorMode::Mode1 ? 2064 : 2072;
  original[25 * 2352 + edcAt] ^= 0xFF;  // a deliberately wrong EDC
  t::writeFile(dir / "a.bin", original);
  const auto file = openBin();
  const auto layout = RawLayout::detect(file);
  Edit plan;
  plan.add(25 * 2048, Bytes(iso.begin() + 25 * 2048, iso.begin() + 26 * 2048), "same bytes");
  const auto edit = layout->toFile(file, plan);
  EXPECT_EQ(edit.newLength, original.size());
  EXPECT_TRUE(applied(edit) == original);
}

TEST_P(RawImage, GrowingAppendsEncodedSectorsWithTheirAddresses) {
  const auto file = openBin();
  const auto layout = RawLayout::detect(file);
  const std::uint64_t oldSectors = original.size() / 2352;
  Edit plan;
  plan.add(oldSectors * 2048, Bytes(3000, 0x77), "moved file data");
  plan.growTo(oldSectors + 5);
  const auto edit = layout->toFile(file, plan);
  const auto image = applied(edit);

  EXPECT_EQ(edit.newLength, (oldSectors + 5) * 2352);
  EXPECT_TRUE(changedSectors(image).empty());
  for (std::uint64_t lba = oldSectors; lba < oldSectors + 5; ++lba) {
    const std::uint8_t* sector = image.data() + lba * 2352;
    EXPECT_TRUE(cd::sectorIsIntact(sector)) << lba;
    EXPECT_EQ(cd::headerAddress(sector), lba);
    EXPECT_EQ(cd::sectorMode(sector), GetParam());
  }
  const std::uint8_t* firstData = image.data() + oldSectors * 2352 + cd::userDataOffset(GetParam());
  EXPECT_TRUE(std::all_of(firstData, firstData + 2048, [](std::uint8_t b) { return b == 0x77; }));
  const std::uint8_t* secondData = firstData + 2352;
  EXPECT_EQ(secondData[951], 0x77);
  EXPECT_EQ(secondData[952], 0x00);
}

TEST_P(RawImage, Form2SectorsAreRefusedWhenRead) {
  original[18 * 2352 + 15] = 2;
  original[18 * 2352 + 18] = cd::kSubmodeForm2;
  t::writeFile(dir / "a.bin", original);
  const auto file = openBin();
  const auto layout = RawLayout::detect(file);
  Bytes out(2048);
  try {
    layout->read(file, 18, 1, out.data());
    FAIL() << "no error";
  } catch (const repack::Unsupported& unsupported) {
    EXPECT_NE(std::string(unsupported.what()).find("raw sector 18 is Mode 2 Form 2"), std::string::npos)
        << unsupported.what();
  }
}

// After the descriptors the reader looks for UDF's volume recognition
// sequence (sector 18 here) and, before the root directory (sector 23), for
// a newer session's descriptors (20). A sector there that holds no data (a
// Form 2 sector) holds neither, and the image still lists.
TEST_P(RawImage, AForm2SectorBeforeTheRootIsPassedOverWhenLookingForDescriptors) {
  for (const std::uint64_t lba : {18, 20}) {
    SCOPED_TRACE("Form 2 sector " + std::to_string(lba));
    Bytes image = original;
    image[lba * 2352 + 15] = 2;
    image[lba * 2352 + 18] = cd::kSubmodeForm2;
    t::writeFile(dir / "a.bin", image);
    const t::RunResult listed = t::run({t::tool(), "ls", dir / "a.bin"});
    EXPECT_EQ(listed.status, 0) << listed.out;
    EXPECT_EQ(listed.out, "A.DAT\t24\t5000\t3\t\n");
  }
}

INSTANTIATE_TEST_SUITE_P(, RawImage,
                         ::testing::Values(cd::SectorMode::Mode1, cd::SectorMode::Mode2Form1),
                         [](const auto& info) {
                           return std::string(info.param == cd::SectorMode::Mode1 ? "Mode1" : "Mode2Form1");
                         });

}  // namespace
