// libFuzzer target: arbitrary bytes as the UDF side of an image, through the
// recognition sequence, the anchors, both descriptor sequences, the file set,
// every directory and every file's content. Damage and Unsupported are the
// reader's answers to a bad image; any other exception, a crash, a sanitizer report or a
// read outside the image is a fault. Building and running: README.md here.
//
// Every UDF descriptor carries a CRC, so nearly every plain mutation would
// stop at the first tag check. The mutator below renews the CRC and checksum
// of each tag it finds after mutating, which lets the fuzzer reach the
// fields behind the tags.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fs/udf.h"

namespace {

using repack::udf::FileEntry;
using repack::udf::Reader;
using repack::Damage;
using repack::Unsupported;

// Enough to reach deep trees without letting one input run for long.
constexpr std::size_t kMaxVisits = 256;

std::uint16_t le16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

// A tag identifier of ECMA-167 part 3 (1 to 9) or part 4 (256 to 266),
// with descriptor version 2 or 3.
bool looksLikeTag(const std::uint8_t* at) {
  const std::uint16_t id = le16(at);
  const std::uint16_t version = le16(at + 2);
  return (version == 2 || version == 3) && ((id >= 1 && id <= 9) || (id >= 256 && id <= 266));
}

// Tags start 4-byte aligned: at a sector's start, or after a padded file
// identifier descriptor.
void sealTags(std::uint8_t* data, std::size_t size) {
  for (std::size_t at = 0; at + repack::udf::kTagSize <= size; at += 4) {
    if (!looksLikeTag(data + at)) continue;
    const std::size_t crcLength = le16(data + at + repack::udf::kTagCrcLengthAt);
    if (repack::udf::kTagSize + crcLength <= size - at)
      repack::udf::sealDescriptor(data + at, size - at);
  }
}

repack::udf::SectorSource sourceOver(const std::uint8_t* data, std::size_t size) {
  repack::udf::SectorSource source;
  source.sectorCount = size / repack::udf::kBlockSize;
  source.read = [data, count = source.sectorCount](std::uint64_t first, std::uint32_t sectors) {
    // The reader promises to stay inside the image; catch it if it does not.
    if (first > count || sectors > count - first) {
      std::fprintf(stderr, "read of %u sectors at %llu past the image's %llu\n", sectors,
                   static_cast<unsigned long long>(first), static_cast<unsigned long long>(count));
      std::abort();
    }
    const std::uint8_t* from = data + first * repack::udf::kBlockSize;
    return std::vector<std::uint8_t>(from, from + std::size_t{sectors} * repack::udf::kBlockSize);
  };
  return source;
}

// Lists every directory once and reads every file, as a put's check does.
void walk(const Reader& reader, const FileEntry& directory, std::vector<std::string>& path,
          std::set<std::uint32_t>& visited) {
  if (visited.size() >= kMaxVisits || !visited.insert(directory.block).second) return;
  for (const auto& entry : reader.readDirectory(directory)) {
    path.push_back(entry.name);
    try {
      const FileEntry file = reader.readFileEntry(entry.icb);
      reader.findPath(path);
      if (file.isDirectory())
        walk(reader, file, path, visited);
      else
        reader.readContent(file);
    } catch (const Damage&) {
      // One damaged entry; its siblings may still be readable.
    } catch (const Unsupported&) {
    }
    path.pop_back();
  }
}

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned int /*seed*/) {
  const std::size_t mutatedSize = LLVMFuzzerMutate(data, size, maxSize);
  sealTags(data, mutatedSize);
  return mutatedSize;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto source = sourceOver(data, size);
  try {
    const Reader reader(source);
    std::vector<std::string> path;
    std::set<std::uint32_t> visited;
    walk(reader, reader.readFileEntry(reader.volume().root), path, visited);
    reader.findPath({"DATA", "missing"});
  } catch (const Damage&) {
  } catch (const Unsupported&) {
  }
  return 0;
}
