// libFuzzer target: a journal found beside an image, through everything a
// command does with it before and while it rolls back: reading its header
// and checksum, the checks that it belongs to the image, the judgement of
// every 512-byte unit against the image (old bytes, new bytes or neither)
// and the rollback itself. Damage and Failure are the answers to a bad
// journal; any other exception, a crash or a sanitizer report is a fault.
//
// An input is an image and a journal: the image's length (4 bytes,
// little-endian), its bytes, then the journal's. Both go to files in a
// folder of their own, named as the journal expects. The mutator renews
// the journal's identity fields (the image file's device and inode, which
// no input can know) and its checksum after mutating, since otherwise
// nearly every input would stop at one of those two checks.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "base/crc.h"
#include "base/status.h"
#include "write/recovery.h"

namespace {

using repack::Damage;
using repack::Failure;

constexpr std::size_t kIdentityAt = 8 + 8 + 8;  // after the magic and both lengths
constexpr std::size_t kTrailerSize = 4 + 1;      // checksum, state byte
constexpr std::size_t kMaxImage = 1 << 20;

struct Files {
  std::string image;
  std::string journal;
};

const Files& files() {
  static const Files paths = [] {
    char folder[] = "/dev/shm/journal-fuzz.XXXXXX";
    if (!mkdtemp(folder)) {
      std::perror("mkdtemp");
      std::abort();
    }
    const std::string image = std::string(folder) + "/disc.iso";
    return Files{image, image + ".repack-journal"};
  }();
  return paths;
}

void writeWhole(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

std::uint32_t le32At(const std::uint8_t* at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}

// The image part's length as the input gives it, kept inside the input.
std::size_t imageLength(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t length = le32At(data) % (kMaxImage + 1);
  return length > size - 4 ? size - 4 : length;
}

// Gives the journal the identity of the image file and a checksum that matches.
void sealJournal(std::uint8_t* journal, std::size_t size) {
  struct stat info {};
  if (::stat(files().image.c_str(), &info) != 0) {  // the image of the previous input: same file
    const std::uint8_t none = 0;
    writeWhole(files().image, &none, 0);
    ::stat(files().image.c_str(), &info);
  }
  if (size >= kIdentityAt + 16) {
    repack::putLe64(journal + kIdentityAt, static_cast<std::uint64_t>(info.st_dev));
    repack::putLe64(journal + kIdentityAt + 8, static_cast<std::uint64_t>(info.st_ino));
  }
  if (size >= kTrailerSize) {
    repack::putLe32(journal + size - kTrailerSize, repack::crc32c(journal, size - kTrailerSize));
  }
}

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int /*seed*/) {
  const std::size_t mutatedSize = LLVMFuzzerMutate(data, size, maxSize);
  const std::size_t journalAt = 4 + imageLength(data, mutatedSize);
  if (mutatedSize > journalAt) sealJournal(data + journalAt, mutatedSize - journalAt);
  return mutatedSize;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t length = imageLength(data, size);
  const std::size_t journalAt = size < 4 ? size : 4 + length;
  // Rewritten in place, so that the image keeps its inode from input to input.
  writeWhole(files().image, data + (size < 4 ? size : 4), length);
  writeWhole(files().journal, data + journalAt, size - journalAt);
  try {
    repack::recoverFromJournal(files().image);
  } catch (const Failure&) {
  } catch (const Damage&) {
  } catch (const repack::Unsupported&) {
  }
  return 0;
}
