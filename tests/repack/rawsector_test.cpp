#include "sector/rawsector.h"

#include <gtest/gtest.h>

#include <regex>

#include "disc_fixtures.h"
#include "support.h"

namespace cd = repack::cd;
namespace raw = repack::raw;
namespace fx = repack::fixtures;
namespace t = repack::test;

namespace {

t::Bytes patternData(unsigned seed) { return t::patternBytes(cd::kUserDataSize, seed); }

std::optional<raw::Geometry> layoutOf(const std::vector<std::uint8_t>& image) {
  if (image.size() < 17 * cd::kRawSectorSize) return std::nullopt;
  return raw::detectRawGeometry(image.size(), image.data(), image.data() + 16 * cd::kRawSectorSize);
}

struct ModeCase {
  cd::SectorMode mode;
  const char* name;
  const char* cdReadMode;
};

// Images turned raw by the test converter read back through libcdio, which
// we did not write: cd-info lists the ISO 9660 tree from the cue sheet,
// cd-read returns the file's sectors and iso-read -U extracts it through UDF.
class ConvertedImage : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ConvertedImage, IsDetectedAndReadsBackThroughLibcdio) {
  t::TempDir dir;
  auto logo = patternData(9);
  logo.resize(7000);
  t::makeTree(dir / "tree", {{"DATA/LOGO.INT", logo}});
  t::genisoimage(dir / "a.iso", dir / "tree", {"-udf"});
  fx::isoToRaw(dir / "a.iso", dir / "a.bin", dir / "a.cue", GetParam().mode);

  const auto image = t::readFile(dir / "a.bin");
  const auto layout = layoutOf(image);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->trackMode, GetParam().mode);
  EXPECT_EQ(layout->dataAt(16), 16 * 2352 + cd::userDataOffset(GetParam().mode));
  EXPECT_FALSE(layoutOf(t::readFile(dir / "a.iso")));

  const std::string listing = t::runOk({"cd-info", "--no-header", "--cue-file=" + dir / "a.cue", "--iso9660"});
  std::smatch match;
  ASSERT_TRUE(std::regex_search(listing, match,
                                std::regex("\\[LSN +(\\d+)\\] +7000 .* logo.int", std::regex::icase)))
      << listing;
  t::runOk({"cd-read", "--no-header", "--cue-file=" + dir / "a.cue",
            std::string("--mode=") + GetParam().cdReadMode, "--start=" + match[1].str(), "--number=4",
            "--output-file=" + dir / "sectors"});
  auto sectors = t::readFile(dir / "sectors");
  sectors.resize(logo.size());
  EXPECT_EQ(sectors, logo);

  t::runOk({"iso-read", "-U", "-i", dir / "a.cue", "-e", "/DATA/LOGO.INT", "-o", dir / "out"});
  EXPECT_EQ(t::readFile(dir / "out"), logo);
}

INSTANTIATE_TEST_SUITE_P(, ConvertedImage,
                         ::testing::Values(ModeCase{cd::SectorMode::Mode1, "Mode1", "m1f1"},
                                           ModeCase{cd::SectorMode::Mode2Form1, "Mode2Form1", "m2f1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// vcdimager writes raw Mode 2 sectors of both forms with EDC and ECC code
// of its own: every Form 1 sector it wrote must check out here and come out
// byte-identical when re-encoded, and its Form 2 sectors must be refused.
TEST(VcdimagerImage, Form1SectorsMatchOurEncodingAndForm2SectorsAreRefused) {
  t::TempDir dir;
  t::writeFile(dir / "extra.dat", patternData(11));
  fx::buildVideoCd(dir.path(), dir / "extra.dat", "EXTRA.DAT");

  const auto image = t::readFile(dir / "videocd.bin");
  const auto layout = layoutOf(image);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->trackMode, cd::SectorMode::Mode2Form1);
  std::size_t form1 = 0;
  std::size_t form2 = 0;
  for (std::size_t lba = 0; lba < image.size() / cd::kRawSectorSize; ++lba) {
    const std::uint8_t* stored = image.data() + lba * cd::kRawSectorSize;
    const auto mode = cd::sectorMode(stored);
    ASSERT_TRUE(mode) << lba;
    if (*mode == cd::SectorMode::Mode2Form2) {
      ++form2;
      EXPECT_THROW(raw::requireDataSector(stored, lba), repack::Unsupported);
      continue;
    }
    ++form1;
    EXPECT_TRUE(cd::sectorIsIntact(stored)) << lba;
    cd::RawSector copy;
    std::copy_n(stored, cd::kRawSectorSize, copy.begin());
    ASSERT_TRUE(cd::reencodeSector(copy.data()));
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), stored)) << lba;
  }
  EXPECT_GT(form1, 100u);
  EXPECT_GT(form2, 0u);
}

struct RewriteCase {
  cd::SectorMode mode;
  std::optional<bool> lastOfFile;
  std::uint8_t submodeBefore;
  std::uint8_t submodeAfter;
  const char* name;
};

class RewrittenSector : public ::testing::TestWithParam<RewriteCase> {};

// Only the user data, EDC and ECC change, and for Mode 2 the end bits as
// asked; sync, header and the rest of the subheader stay.
TEST_P(RewrittenSector, ChangesDataAndParityOnly) {
  const auto& c = GetParam();
  const auto before = patternData(1);
  const auto after = patternData(2);
  const auto original = cd::encodeSector(500, c.mode, {3, 1, c.submodeBefore, 0}, before.data());
  const auto rewritten = raw::rewrittenSector(original.data(), 500, after.data(), c.lastOfFile);

  EXPECT_TRUE(cd::sectorIsIntact(rewritten.data()));
  const std::size_t dataAt = cd::userDataOffset(c.mode);
  EXPECT_TRUE(std::equal(after.begin(), after.end(), rewritten.begin() + dataAt));
  for (std::size_t i = 0; i < dataAt; ++i) {
    const bool submode = c.mode != cd::SectorMode::Mode1 && (i == 18 || i == 22);
    EXPECT_EQ(rewritten[i], submode ? c.submodeAfter : original[i]) << "byte " << i;
  }
}

constexpr std::uint8_t kData = cd::kSubmodeData;
constexpr std::uint8_t kEnd = cd::kSubmodeData | cd::kSubmodeEndOfRecord | cd::kSubmodeEndOfFile;
INSTANTIATE_TEST_SUITE_P(
    , RewrittenSector,
    ::testing::Values(RewriteCase{cd::SectorMode::Mode1, true, 0, 0, "Mode1"},
                      RewriteCase{cd::SectorMode::Mode2Form1, std::nullopt, kEnd, kEnd, "Mode2Kept"},
                      RewriteCase{cd::SectorMode::Mode2Form1, true, kData, kEnd, "Mode2NewLast"},
                      RewriteCase{cd::SectorMode::Mode2Form1, false, kEnd, kData, "Mode2OldLast"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RawSectorRewrite, RefusesSectorsThatHoldNoFileSystemData) {
  const auto data = patternData(3);
  auto form2 = cd::encodeSector(40, cd::SectorMode::Mode2Form1, {0, 0, kData, 0}, data.data());
  form2[18] = form2[22] = cd::kSubmodeForm2;
  auto noSync = form2;
  noSync[0] = 0xFF;
  EXPECT_THROW(raw::rewrittenSector(form2.data(), 40, data.data()), repack::Unsupported);
  try {
    raw::rewrittenSector(noSync.data(), 41, data.data());
    FAIL() << "no error";
  } catch (const repack::Unsupported& error) {
    EXPECT_STREQ(error.what(), "raw sector 41 has no sync pattern or an unknown mode");
  }
}

TEST(AppendedSector, CarriesItsOwnAddressAndADataSubheader) {
  const auto data = patternData(4);
  const auto middle = raw::appendedSector(cd::SectorMode::Mode2Form1, 1234, data.data(), false);
  const auto last = raw::appendedSector(cd::SectorMode::Mode2Form1, 1235, data.data(), true);
  EXPECT_EQ(cd::headerAddress(middle.data()), 1234u);
  EXPECT_EQ(cd::headerAddress(last.data()), 1235u);
  EXPECT_TRUE(cd::sectorIsIntact(middle.data()));
  EXPECT_TRUE(cd::sectorIsIntact(last.data()));
  EXPECT_EQ(std::vector<std::uint8_t>(middle.begin() + 16, middle.begin() + 24),
            (std::vector<std::uint8_t>{0, 0, kData, 0, 0, 0, kData, 0}));
  EXPECT_EQ(last[18], kEnd);
  EXPECT_EQ(last[22], kEnd);
}

TEST(AppendedSector, StopsWhereCdAddressesEnd) {
  const auto data = patternData(5);
  const auto lastOne = raw::appendedSector(cd::SectorMode::Mode1, 449849, data.data(), true);
  EXPECT_EQ(cd::headerAddress(lastOne.data()), 449849u);
  EXPECT_TRUE(cd::sectorIsIntact(lastOne.data()));
  EXPECT_THROW(raw::appendedSector(cd::SectorMode::Mode1, 449850, data.data(), true),
               repack::Unsupported);
}

}  // namespace
