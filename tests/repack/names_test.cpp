// The one rule that splits names into the name proper and the version.
#include "fs/names.h"

#include <gtest/gtest.h>

namespace repack::iso {
namespace {

struct Split {
  std::string text;
  std::string name;
  std::optional<std::uint16_t> version;
};

TEST(Names, SplitIntoTheNameProperAndTheVersion) {
  const std::vector<Split> cases{
      {"FILE.DAT;1", "FILE.DAT", 1},
      {"FILE.DAT;32767", "FILE.DAT", 32767},
      {"README.;2", "README", 2},    // a name without extension keeps no '.'
      {"readme.", "readme", std::nullopt},
      {"LOGO.INT;", "LOGO.INT", std::nullopt},
      {"A;1;2", "A;1", 2},
      {"A;0", "A;0", std::nullopt},  // no version: 1 to 32767 only
      {"A;32768", "A;32768", std::nullopt},
      {"A;123456", "A;123456", std::nullopt},
      {"notes;draft", "notes;draft", std::nullopt},
      {"Long Name.bin", "Long Name.bin", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Split& c : cases) {
    SCOPED_TRACE(c.text);
    const VersionedName split = splitVersion(c.text);
    EXPECT_EQ(split.name, c.name);
    EXPECT_EQ(split.version, c.version);
  }
}

}  // namespace
}  // namespace repack::iso
