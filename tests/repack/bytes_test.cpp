#include <gtest/gtest.h>

#include "base/bytes.h"
#include "base/crc.h"
#include "base/status.h"
#include "base/text.h"

namespace repack {
namespace {

TEST(Bytes, BothEndianFieldGivesItsValueWhenTheHalvesAgree) {
  const Bytes field = both32Bytes(0x12345678);
  EXPECT_EQ(ByteView(field, 0).both32(0, "extent"), 0x12345678u);
}

TEST(Bytes, BothEndianFieldWithHalvesThatDisagreeIsDamageNamingItsByte) {
  Bytes field = both32Bytes(7);
  field[7] = 8;
  try {
    ByteView(field, 1000).both32(0, "data length");
    FAIL() << "no damage reported";
  } catch (const Damage& damage) {
    EXPECT_STREQ(damage.what(), "data length at byte 1000 has halves that disagree");
  }
}

TEST(Bytes, ReadingPastTheBufferIsDamageNotARead) {
  const Bytes bytes(6);
  EXPECT_THROW(ByteView(bytes, 0).le32(3), Damage);
  EXPECT_THROW(ByteView(bytes, 0).sub(4, 3, "record"), Damage);
  EXPECT_THROW(ByteView(bytes, 0).sub(7, 0, "record"), Damage);
  EXPECT_EQ(ByteView(bytes, 0).sub(6, 0, "record").size, 0u);
}

TEST(Bytes, CodePointsBecomeUtf8OfOneToFourBytes) {
  const struct {
    std::uint32_t code;
    std::string utf8;
  } cases[] = {{0x41, "A"}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x3A9, "\xCE\xA9"}, {0x7FF, "\xDF\xBF"},
               {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
               {0x1F600, "\xF0\x9F\x98\x80"}};
  for (const auto& c : cases) {
    std::string out = "x";
    appendUtf8(out, c.code);
    EXPECT_EQ(out, "x" + c.utf8) << "code point " << c.code;
  }
}

TEST(Bytes, Crc32cMatchesTheStandardCheckValuesWholeAndInPieces) {
  const std::string text = "123456789";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const Bytes zeros(32, 0);  // RFC 3720 B.4
  for (auto* crc : {&crc32c, &crc32cPortable}) {
    EXPECT_EQ(crc(bytes, text.size(), 0), 0xE3069283u);
    EXPECT_EQ(crc(bytes + 5, 4, crc(bytes, 5, 0)), 0xE3069283u);
    EXPECT_EQ(crc(zeros.data(), zeros.size(), 0), 0x8A9136AAu);
  }
}

}  // namespace
}  // namespace repack
