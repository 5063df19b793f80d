// Bounds-checked readers and writers of the integer forms ECMA-119 7.2 and
// 7.3 use. A reader that would step outside its buffer, or a both-endian
// field whose halves disagree, throws Damage naming the field's byte
// position in the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace repack {

using Bytes = std::vector<std::uint8_t>;

// Memory for a chunk of file data on its way to or from the kernel, left
// uninitialised (a read fills it) and aligned to a cache line: the kernel
// copies to and from a buffer that starts inside a cache line several
// times slower on some machines (seen: 1.2 s instead of 0.23 s to read
// 2 GB from the page cache).
class ChunkBuffer {
 public:
  explicit ChunkBuffer(std::size_t size) : memory_(new std::uint8_t[size + kAlignment - 1]), size_(size) {}
  std::uint8_t* data() { return aligned(memory_.get()); }
  const std::uint8_t* data() const { return aligned(memory_.get()); }
  std::size_t size() const { return size_; }

 private:
  // Aligned by hand inside a plain allocation: aligned operator new keeps
  // freed chunks from being reused, and a put of thousands of files then
  // grows to hundreds of MiB.
  static constexpr std::size_t kAlignment = 64;
  static std::uint8_t* aligned(std::uint8_t* memory) {
    return memory + (-reinterpret_cast<std::uintptr_t>(memory) & (kAlignment - 1));
  }
  std::unique_ptr<std::uint8_t[]> memory_;
  std::size_t size_;
};

// A piece of the image held in memory; `base` is the image byte position
// of data[0], so that errors can say where they are.
struct ByteView {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint64_t base = 0;

  ByteView() = default;
  ByteView(const std::uint8_t* d, std::size_t n, std::uint64_t b) : data(d), size(n), base(b) {}
  ByteView(const Bytes& bytes, std::uint64_t b) : data(bytes.data()), size(bytes.size()), base(b) {}

  // The `length` bytes from `at` on; throws Damage when they do not fit.
  ByteView sub(std::size_t at, std::size_t length, const char* what) const;
  std::uint8_t u8(std::size_t at) const;
  std::uint16_t le16(std::size_t at) const;
  std::uint16_t be16(std::size_t at) const;
  std::uint32_t le32(std::size_t at) const;
  std::uint32_t be32(std::size_t at) const;
  std::uint64_t le64(std::size_t at) const;
  // 7.2.3 / 7.3.3: little-endian then big-endian copy of the same value.
  std::uint16_t both16(std::size_t at, const char* what) const;
  std::uint32_t both32(std::size_t at, const char* what) const;
  std::string text(std::size_t at, std::size_t length) const;

 private:
  void need(std::size_t at, std::size_t length, const char* what) const;
};

// Four bytes as a little-endian number, unchecked: for loops over memory
// whose bounds the caller knows. Fields read from an image go through a
// ByteView.
inline std::uint32_t loadLe32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}

void putLe16(std::uint8_t* at, std::uint16_t value);
void putLe32(std::uint8_t* at, std::uint32_t value);
void putBe32(std::uint8_t* at, std::uint32_t value);
void putLe64(std::uint8_t* at, std::uint64_t value);
// The 8 bytes of a both-endian 32-bit field.
Bytes both32Bytes(std::uint32_t value);

void appendLe32(Bytes& out, std::uint32_t value);
void appendLe64(Bytes& out, std::uint64_t value);

}  // namespace repack
