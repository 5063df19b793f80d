// MD5 (RFC 1321), which xorriso's checksum tags record; fed in pieces, so
// that a session can be hashed as it is read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace repack {

using Md5Digest = std::array<std::uint8_t, 16>;

class Md5 {
 public:
  void update(const std::uint8_t* data, std::size_t length);
  // The digest of everything fed so far; the state stays as it was, so
  // that feeding may go on.
  Md5Digest digest() const;

 private:
  void compress(const std::uint8_t* block);

  std::array<std::uint32_t, 4> state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  std::array<std::uint8_t, 64> pending_{};
  std::uint64_t length_ = 0;  // bytes fed
};

// Lower-case hex digits, as the tags write digests.
std::string hexOf(const Md5Digest& digest);

}  // namespace repack
