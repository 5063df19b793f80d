#include "sector/cdsector.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support.h"

namespace cd = repack::cd;

namespace {

std::vector<std::uint8_t> patternData(unsigned seed) { return repack::test::patternBytes(cd::kUserDataSize, seed); }

const cd::Subheader kDataSubheader = {0, 0, cd::kSubmodeData, 0};

struct ModeCase {
  cd::SectorMode mode;
  const char* name;
};

class EachDataMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(EachDataMode, EncodedSectorHasItsLayoutAndChecksOut) {
  const auto data = patternData(7);
  const auto sector = cd::encodeSector(16, GetParam().mode, kDataSubheader, data.data());

  EXPECT_TRUE(cd::hasSync(sector.data()));
  EXPECT_EQ(cd::sectorMode(sector.data()), GetParam().mode);
  // LBA 16 plus the 150-sector lead-in is 00:02:16, in BCD.
  EXPECT_EQ(sector[12], 0x00);
  EXPECT_EQ(sector[13], 0x02);
  EXPECT_EQ(sector[14], 0x16);
  EXPECT_EQ(cd::headerAddress(sector.data()), 16u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(),
                         sector.begin() + cd::userDataOffset(GetParam().mode)));
  EXPECT_TRUE(cd::sectorIsIntact(sector.data()));
}

TEST_P(EachDataMode, ReencodingAfterADataChangeKeepsHeaderAndMatchesAFreshEncoding) {
  const auto before = patternData(1);
  const auto after = patternData(2);
  const cd::Subheader subheader = {1, 2, cd::kSubmodeData | cd::kSubmodeEndOfFile, 0};
  auto sector = cd::encodeSector(4350, GetParam().mode, subheader, before.data());

  std::copy(after.begin(), after.end(), sector.begin() + cd::userDataOffset(GetParam().mode));
  EXPECT_FALSE(cd::sectorIsIntact(sector.data()));
  ASSERT_TRUE(cd::reencodeSector(sector.data()));

  EXPECT_EQ(sector, cd::encodeSector(4350, GetParam().mode, subheader, after.data()));
  EXPECT_TRUE(cd::sectorIsIntact(sector.data()));
}

// One wrong byte anywhere the EDC or ECC covers must be seen: in the data,
// in the EDC itself, in either parity, and in the subheader of Mode 2.
TEST_P(EachDataMode, OneCorruptedByteIsDetected) {
  const auto data = patternData(3);
  const auto good = cd::encodeSector(1000, GetParam().mode, kDataSubheader, data.data());
  const std::size_t firstChecked = GetParam().mode == cd::SectorMode::Mode1 ? 12 : 16;
  for (std::size_t at : {firstChecked, std::size_t{16}, std::size_t{24}, std::size_t{1000},
                         std::size_t{2063}, std::size_t{2066}, std::size_t{2074},
                         std::size_t{2076}, std::size_t{2200}, std::size_t{2247},
                         std::size_t{2248}, std::size_t{2351}}) {
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      auto sector = good;
      sector[at] ^= flip;
      EXPECT_FALSE(cd::sectorIsIntact(sector.data())) << "byte " << at << " ^ " << int{flip};
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, EachDataMode,
                         ::testing::Values(ModeCase{cd::SectorMode::Mode1, "Mode1"},
                                           ModeCase{cd::SectorMode::Mode2Form1, "Mode2Form1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Mode 2 Form 1 leaves the header out of EDC and ECC; Mode 1 covers it.
TEST(CdSector, OnlyMode1ProtectsTheHeader) {
  const auto data = patternData(4);
  auto mode1 = cd::encodeSector(20, cd::SectorMode::Mode1, kDataSubheader, data.data());
  auto mode2 = cd::encodeSector(20, cd::SectorMode::Mode2Form1, kDataSubheader, data.data());
  mode1[14] = 0x21;
  mode2[14] = 0x21;
  EXPECT_FALSE(cd::sectorIsIntact(mode1.data()));
  EXPECT_TRUE(cd::sectorIsIntact(mode2.data()));
}

TEST(CdSector, Form2SectorsAreRecognisedAndNeverReencoded) {
  const auto data = patternData(5);
  auto sector = cd::encodeSector(30, cd::SectorMode::Mode2Form1, kDataSubheader, data.data());
  sector[18] |= cd::kSubmodeForm2;
  const auto before = sector;

  EXPECT_EQ(cd::sectorMode(sector.data()), cd::SectorMode::Mode2Form2);
  EXPECT_FALSE(cd::reencodeSector(sector.data()));
  EXPECT_EQ(sector, before);
  EXPECT_FALSE(cd::sectorIsIntact(sector.data()));
}

TEST(CdSector, SectorsWithoutSyncOrWithAnUnknownModeAreNotRawData) {
  const auto data = patternData(6);
  auto noSync = cd::encodeSector(0, cd::SectorMode::Mode1, kDataSubheader, data.data());
  noSync[5] = 0;
  auto mode0 = cd::encodeSector(0, cd::SectorMode::Mode1, kDataSubheader, data.data());
  mode0[15] = 0;
  EXPECT_FALSE(cd::sectorMode(noSync.data()));
  EXPECT_FALSE(cd::sectorMode(mode0.data()));
  EXPECT_FALSE(cd::reencodeSector(mode0.data()));
}

TEST(CdSector, AddressesAreBcdMinuteSecondFrameAfterTheLeadIn) {
  struct Case {
    std::uint32_t lba;
    std::array<std::uint8_t, 3> bcd;
  };
  for (const Case& c : {Case{0, {0x00, 0x02, 0x00}}, Case{74, {0x00, 0x02, 0x74}},
                        Case{75, {0x00, 0x03, 0x00}}, Case{4350, {0x01, 0x00, 0x00}},
                        Case{449849, {0x99, 0x59, 0x74}}}) {
    EXPECT_EQ(cd::bcdAddress(c.lba), c.bcd) << c.lba;
    cd::RawSector sector{};
    std::copy(c.bcd.begin(), c.bcd.end(), sector.begin() + 12);
    EXPECT_EQ(cd::headerAddress(sector.data()), c.lba);
  }
}

TEST(CdSector, HeadersThatAreNotAnAddressAreRejected) {
  for (const std::array<std::uint8_t, 3>& header :
       {std::array<std::uint8_t, 3>{0x00, 0x01, 0x74}, {0x00, 0x60, 0x00},
        {0x00, 0x02, 0x75}, {0x0A, 0x02, 0x00}, {0x00, 0x2F, 0x00}}) {
    cd::RawSector sector{};
    std::copy(header.begin(), header.end(), sector.begin() + 12);
    EXPECT_FALSE(cd::headerAddress(sector.data()));
  }
}

// The check value of this CRC (x^32+x^31+x^16+x^15+x^4+x^3+x+1, reflected,
// no final complement) over the nine ASCII digits "123456789".
TEST(CdSector, EdcMatchesItsPolynomialsCheckValue) {
  const char digits[] = "123456789";
  EXPECT_EQ(cd::edc(reinterpret_cast<const std::uint8_t*>(digits), 9), 0x6EC2EDC4u);
  EXPECT_EQ(cd::edcPortable(reinterpret_cast<const std::uint8_t*>(digits), 9), 0x6EC2EDC4u);
}

// The fast form folds 16 bytes at a time and finishes by table: every
// length around those steps, and both lengths a sector's EDC covers.
TEST(CdSector, FastEdcAgreesWithTheTablesAtEveryLength) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> bytes(2100);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  for (std::size_t length : {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 100, 2056, 2064, 2100}) {
    EXPECT_EQ(cd::edc(bytes.data(), length), cd::edcPortable(bytes.data(), length)) << length << " bytes";
  }
  const std::vector<std::uint8_t> ones(2064, 0xFF);
  EXPECT_EQ(cd::edc(ones.data(), ones.size()), cd::edcPortable(ones.data(), ones.size()));
}

}  // namespace
