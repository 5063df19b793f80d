// libFuzzer target: arbitrary bytes as an image, through everything the
// tool reads before it writes: the volume descriptors and every tree they
// hold, the El Torito catalog, path resolution and twin records of every
// entry, the sharing check, each file's data, the plans of an in-place and
// of a relocating put (with the UDF side of a bridge image and the boot
// entries) with the bytes the writer would write for them (raw sectors
// encoded with EDC and ECC), and `repack ls`. Damage, Unsupported
// and Failure are the reader's answers to a bad image; any other exception, a
// crash or a sanitizer report is a fault. Building and running: README.md
// here.
//
// The boot catalog's validation entry carries a checksum, so nearly every
// plain mutation of the catalog would stop there. The mutator below renews
// it after mutating, which lets the fuzzer reach the sections behind it.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/status.h"
#include "cli/commands.h"
#include "fs/eltorito.h"
#include "fs/iso.h"
#include "fs/lookup.h"
#include "plan/put.h"
#include "sector/image.h"

namespace {

using repack::Damage;
using repack::Failure;
using repack::NodeRef;

// Enough for the seeds' trees without letting one input run for long.
constexpr std::size_t kMaxEntries = 512;
constexpr std::size_t kMaxPlans = 64;
constexpr std::uint64_t kMaxEncodedBytes = 4 << 20;

// The image lives in a memory file that Image::open reaches by name, so
// the reader runs exactly as on a file on disc, without touching the disc.
struct MemoryFile {
  int fd = -1;
  std::string path;
};

const MemoryFile& memoryFile() {
  static const MemoryFile file = [] {
    const int fd = memfd_create("fuzzed-image", 0);
    if (fd < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    return MemoryFile{fd, "/proc/self/fd/" + std::to_string(fd)};
  }();
  return file;
}

void holdInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memoryFile().fd;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    std::perror("writing the input to the memory file");
    std::abort();
  }
}

// The bytes the writer would write for a plan, as far as `budget` goes:
// on a raw image this encodes every touched and appended sector (EDC, ECC,
// Mode 2 subheaders and end marks) from the stored ones.
void encode(const repack::Image& image, const repack::Plan& plan, std::uint64_t& budget) {
  const repack::FileEdit edit = image.toFile(plan.edit);
  std::uint8_t sink[4096];
  for (const repack::FileRegion& region : edit.regions) {
    for (std::uint64_t at = 0; at < region.source.length() && budget > 0;) {
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>({sizeof sink, region.source.length() - at, budget}));
      region.source.read(at, sink, length);
      at += length;
      budget -= length;
    }
  }
}

// Plans a put of data of the file's own size (in place) and of one sector
// more (relocated), and encodes what it would write; nothing is written.
void plan(const repack::Image& image, const repack::iso::FileSystem& fs, const std::string& path,
          std::size_t size, std::uint64_t& budget) {
  for (const std::size_t newSize : {size, size + repack::kSectorSize}) {
    try {
      const repack::Plan plan =
          repack::planPut(image, fs, repack::PutFile{path, repack::Source::zeros(newSize)}, repack::PutChoices{});
      encode(image, plan, budget);
    } catch (const Failure&) {
    } catch (const Damage&) {
    } catch (const repack::Unsupported&) {
    }
  }
}

// What a put asks about a file before it writes: where PATH leads, the
// file's twins, who else uses its sectors, its data, and the plan.
void lookUp(const repack::Image& image, const repack::iso::FileSystem& fs, NodeRef ref, std::size_t& plans,
            std::uint64_t& budget) {
  const std::string path = fs.trees[ref.tree].pathOf(ref.node);
  const std::string& name = image.path();
  try {
    repack::findEntry(fs, path, name);
    const NodeRef file = repack::findFile(fs, path, name);
    const std::vector<NodeRef> own = repack::recordsOf(fs, file, name);
    const repack::iso::Record& record = repack::recordAt(fs, file);
    repack::otherUserOf(fs, record.extent, record.sectors(), own);
    // Past this read the size is known to fit in the input.
    image.readBytes(std::uint64_t{record.extent} * repack::kSectorSize, record.size);
    if (plans++ < kMaxPlans) plan(image, fs, path, record.size, budget);
  } catch (const Failure&) {
  } catch (const Damage&) {
  } catch (const repack::Unsupported&) {
  }
}

void lookUpEverything(const repack::Image& image, const repack::iso::FileSystem& fs) {
  std::size_t entries = 0;
  std::size_t plans = 0;
  std::uint64_t budget = kMaxEncodedBytes;
  for (std::size_t tree = 0; tree < fs.trees.size(); ++tree) {
    for (std::size_t node = 0; node < fs.trees[tree].nodes.size(); ++node) {
      if (++entries > kMaxEntries) return;
      lookUp(image, fs, NodeRef{tree, static_cast<int>(node)}, plans, budget);
    }
  }
}

void readBootCatalog(const repack::Image& image, const repack::iso::FileSystem& fs) {
  if (!fs.bootCatalog) return;
  try {
    repack::eltorito::readCatalog(image, *fs.bootCatalog);
  } catch (const Damage&) {
  } catch (const repack::Unsupported&) {
  }
}

void list() {
  std::ostringstream out;
  repack::runCommandLine({"ls", memoryFile().path}, out);
}

std::uint16_t le16At(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

// The catalog sector an El Torito boot record among the first volume
// descriptors names, if the input holds one.
std::optional<std::uint64_t> catalogSector(const std::uint8_t* data, std::size_t size) {
  static const char kElTorito[] = "EL TORITO SPECIFICATION";
  for (std::uint64_t sector = repack::iso::kFirstDescriptorSector; sector < 32; ++sector) {
    const std::uint64_t at = sector * repack::kSectorSize;
    if (at + repack::kSectorSize > size) break;
    const std::uint8_t* descriptor = data + at;
    if (descriptor[repack::iso::kVdType] == repack::iso::kTerminator) break;
    if (descriptor[repack::iso::kVdType] == repack::iso::kBootRecord &&
        std::memcmp(descriptor + repack::iso::kVdBootSystemId, kElTorito, sizeof kElTorito - 1) == 0) {
      const std::uint8_t* field = descriptor + repack::iso::kVdBootCatalog;
      return std::uint64_t{le16At(field)} | std::uint64_t{le16At(field + 2)} << 16;
    }
  }
  return std::nullopt;
}

// Sets the validation entry's checksum word so that its 16 words add up to
// zero (El Torito 2.1).
void sealValidationEntry(std::uint8_t* data, std::size_t size) {
  const auto sector = catalogSector(data, size);
  if (!sector || (*sector + 1) * repack::kSectorSize > size) return;
  std::uint8_t* entry = data + *sector * repack::kSectorSize;
  constexpr std::size_t kChecksumAt = 28;
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < repack::eltorito::kEntrySize; i += 2)
    if (i != kChecksumAt) sum = static_cast<std::uint16_t>(sum + le16At(entry + i));
  const auto checksum = static_cast<std::uint16_t>(0x10000 - sum);
  entry[kChecksumAt] = static_cast<std::uint8_t>(checksum);
  entry[kChecksumAt + 1] = static_cast<std::uint8_t>(checksum >> 8);
}

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned int /*seed*/) {
  const std::size_t mutatedSize = LLVMFuzzerMutate(data, size, maxSize);
  sealValidationEntry(data, mutatedSize);
  return mutatedSize;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  holdInput(data, size);
  try {
    const repack::Image image = repack::Image::open(memoryFile().path);
    const repack::iso::FileSystem fs = repack::iso::FileSystem::read(image);
    readBootCatalog(image, fs);
    lookUpEverything(image, fs);
  } catch (const Failure&) {
  } catch (const Damage&) {
  } catch (const repack::Unsupported&) {
  }
  list();
  return 0;
}
