// The tool's MD5 against RFC 1321's own examples and against md5sum, fed
// whole and in uneven pieces.
#include <gtest/gtest.h>

#include "base/md5.h"
#include "support.h"

namespace repack {
namespace {

std::string md5Of(const std::string& text) {
  Md5 md5;
  md5.update(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return hexOf(md5.digest());
}

TEST(Md5, GivesTheDigestsOfRfc1321sExamples) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : cases) EXPECT_EQ(md5Of(text), digest) << text;
}

// Pieces that start and end anywhere in a 64-byte block give the digest of
// the whole, and the digest leaves the state able to go on.
TEST(Md5, FedInPiecesMatchesMd5sumOfTheWhole) {
  test::TempDir dir;
  const test::Bytes data = test::patternBytes(100000, 3);
  test::writeFile(dir / "data.bin", data);
  const std::string expected = test::runOk({"md5sum", dir / "data.bin"}).substr(0, 32);
  for (std::size_t piece : {1, 63, 64, 65, 4096, 99999}) {
    Md5 md5;
    for (std::size_t at = 0; at < data.size(); at += piece) {
      md5.update(data.data() + at, std::min(piece, data.size() - at));
      if (at == 0) md5.digest();
    }
    EXPECT_EQ(hexOf(md5.digest()), expected) << "pieces of " << piece;
  }
}

}  // namespace
}  // namespace repack
