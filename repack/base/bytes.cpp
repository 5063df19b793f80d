#include "base/bytes.h"

#include "base/status.h"

namespace repack {

void ByteView::need(std::size_t at, std::size_t length, const char* what) const {
  if (at > size || length > size - at) {
    throw Damage(std::string(what) + " at byte " + std::to_string(base + at) +
                 " runs past the end of its area");
  }
}

ByteView ByteView::sub(std::size_t at, std::size_t length, const char* what) const {
  need(at, length, what);
  return ByteView(data + at, length, base + at);
}

std::uint8_t ByteView::u8(std::size_t at) const {
  need(at, 1, "field");
  return data[at];
}

std::uint16_t ByteView::le16(std::size_t at) const {
  need(at, 2, "field");
  return static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
}

std::uint16_t ByteView::be16(std::size_t at) const {
  need(at, 2, "field");
  return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
}

std::uint32_t ByteView::le32(std::size_t at) const {
  need(at, 4, "field");
  return loadLe32(data + at);
}

std::uint32_t ByteView::be32(std::size_t at) const {
  need(at, 4, "field");
  return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 |
         std::uint32_t{data[at + 2]} << 8 | std::uint32_t{data[at + 3]};
}

std::uint64_t ByteView::le64(std::size_t at) const {
  return std::uint64_t{le32(at)} | std::uint64_t{le32(at + 4)} << 32;
}

std::uint16_t ByteView::both16(std::size_t at, const char* what) const {
  need(at, 4, what);
  const std::uint16_t little = le16(at);
  if (little != be16(at + 2)) {
    throw Damage(std::string(what) + " at byte " + std::to_string(base + at) +
                 " has halves that disagree");
  }
  return little;
}

std::uint32_t ByteView::both32(std::size_t at, const char* what) const {
  need(at, 8, what);
  const std::uint32_t little = le32(at);
  if (little != be32(at + 4)) {
    throw Damage(std::string(what) + " at byte " + std::to_string(base + at) +
                 " has halves that disagree");
  }
  return little;
}

std::string ByteView::text(std::size_t at, std::size_t length) const {
  need(at, length, "text");
  return std::string(reinterpret_cast<const char*>(data + at), length);
}

void putLe16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void putLe32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void putBe32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * (3 - i)));
}

void putLe64(std::uint8_t* at, std::uint64_t value) {
  putLe32(at, static_cast<std::uint32_t>(value));
  putLe32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

Bytes both32Bytes(std::uint32_t value) {
  Bytes out(8);
  putLe32(out.data(), value);
  putBe32(out.data() + 4, value);
  return out;
}

void appendLe32(Bytes& out, std::uint32_t value) {
  out.resize(out.size() + 4);
  putLe32(out.data() + out.size() - 4, value);
}

void appendLe64(Bytes& out, std::uint64_t value) {
  out.resize(out.size() + 8);
  putLe64(out.data() + out.size() - 8, value);
}

}  // namespace repack
