// Helpers of the benchmark: turns a 2048-byte ISO image into a raw 2352-byte
// one, so that the benchmark can time put on raw images too, and writes the
// 2336-byte sectors of an interleaved STR (seven Form 1 video sectors, then
// one Form 2 audio sector) for put --raw, and the empty Form 2 sectors of a
// PlayStation data track's postgap from raw sector FIRST on:
//   repack-make-raw ISO BIN mode1|mode2
//   repack-make-raw --str SECTORS OUT
//   repack-make-raw --postgap FIRST SECTORS OUT
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "sector/cdsector.h"
#include "sector/rawsector.h"

namespace {

int usage() {
  std::cout << "usage: repack-make-raw ISO BIN mode1|mode2 | repack-make-raw --str SECTORS OUT | "
               "repack-make-raw --postgap FIRST SECTORS OUT\n";
  return 2;
}

int makeRaw(const std::string& isoPath, const std::string& binPath, repack::cd::SectorMode mode) {
  std::ifstream iso(isoPath, std::ios::binary | std::ios::ate);
  std::ofstream bin(binPath, std::ios::binary | std::ios::trunc);
  if (!iso || !bin) {
    std::cout << "error: cannot open " << (iso ? binPath : isoPath) << "\n";
    return 1;
  }
  const auto sectors = static_cast<std::uint64_t>(iso.tellg()) / repack::cd::kUserDataSize;
  iso.seekg(0);
  std::vector<char> data(repack::cd::kUserDataSize);
  try {
    for (std::uint64_t lba = 0; lba < sectors && iso.read(data.data(), static_cast<std::streamsize>(data.size())); ++lba) {
      const auto sector = repack::raw::appendedSector(mode, lba, reinterpret_cast<const std::uint8_t*>(data.data()),
                                                      lba + 1 == sectors);
      bin.write(reinterpret_cast<const char*>(sector.data()), static_cast<std::streamsize>(sector.size()));
    }
  } catch (const repack::Unsupported& error) {
    std::cout << "error: " << isoPath << ": " << error.what() << "\n";
    return 1;
  }
  if (!bin.flush()) {
    std::cout << "error: cannot write " << binPath << "\n";
    return 1;
  }
  return 0;
}

int makeStr(std::uint64_t count, const std::string& outPath) {
  namespace cd = repack::cd;
  std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
  std::mt19937 random(1);
  std::vector<std::uint8_t> sector(cd::kXaSectorSize);
  for (std::uint64_t i = 0; i < count; ++i) {
    const bool audio = i % 8 == 7;
    std::uint8_t submode = audio ? cd::kSubmodeForm2 | 0x44 : cd::kSubmodeData | 0x40;
    if (i + 1 == count) submode |= cd::kSubmodeFileEnd;
    for (std::size_t copy : {0, 4}) {
      sector[copy] = 1;
      sector[copy + 1] = audio ? 1 : 0;
      sector[copy + 2] = submode;
      sector[copy + 3] = audio ? 1 : 0;
    }
    for (std::size_t at = 8; at < sector.size(); ++at) sector[at] = static_cast<std::uint8_t>(random());
    out.write(reinterpret_cast<const char*>(sector.data()), static_cast<std::streamsize>(sector.size()));
  }
  if (!out.flush()) {
    std::cout << "error: cannot write " << outPath << "\n";
    return 1;
  }
  return 0;
}

int makePostgap(std::uint64_t first, std::uint64_t count, const std::string& outPath) {
  namespace cd = repack::cd;
  std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
  std::vector<std::uint8_t> xa(cd::kXaSectorSize, 0);
  xa[2] = xa[6] = cd::kSubmodeForm2;
  constexpr std::size_t kEdcAt = cd::kForm2EdcAt - cd::kSubheaderAt;
  const std::uint32_t edc = cd::edc(xa.data(), kEdcAt);
  for (std::size_t byte = 0; byte < 4; ++byte) xa[kEdcAt + byte] = static_cast<std::uint8_t>(edc >> (8 * byte));
  for (std::uint64_t lba = first; lba < first + count; ++lba) {
    const cd::RawSector sector = cd::encodeXaSector(static_cast<std::uint32_t>(lba), xa.data());
    out.write(reinterpret_cast<const char*>(sector.data()), static_cast<std::streamsize>(sector.size()));
  }
  if (!out.flush()) {
    std::cout << "error: cannot write " << outPath << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--postgap") return makePostgap(std::stoull(argv[2]), std::stoull(argv[3]), argv[4]);
  if (argc != 4) return usage();
  const std::string first = argv[1], second = argv[2], third = argv[3];
  if (first == "--str") return makeStr(std::stoull(second), third);
  if (third != "mode1" && third != "mode2") return usage();
  return makeRaw(first, second, third == "mode1" ? repack::cd::SectorMode::Mode1 : repack::cd::SectorMode::Mode2Form1);
}
