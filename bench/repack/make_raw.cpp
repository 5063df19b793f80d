// Turns a 2048-byte ISO image into a raw 2352-byte one, so that the
// benchmark can time put on raw images too:
//   repack-make-raw ISO BIN [mode1|mode2]
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "sector/rawsector.h"

int main(int argc, char** argv) {
  if (argc != 4 || (std::string(argv[3]) != "mode1" && std::string(argv[3]) != "mode2")) {
    std::cout << "usage: repack-make-raw ISO BIN mode1|mode2\n";
    return 2;
  }
  const auto mode = std::string(argv[3]) == "mode1" ? repack::cd::SectorMode::Mode1
                                                    : repack::cd::SectorMode::Mode2Form1;
  std::ifstream iso(argv[1], std::ios::binary | std::ios::ate);
  std::ofstream bin(argv[2], std::ios::binary | std::ios::trunc);
  if (!iso || !bin) {
    std::cout << "error: cannot open " << (iso ? argv[2] : argv[1]) << "\n";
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
    std::cout << "error: " << argv[1] << ": " << error.what() << "\n";
    return 1;
  }
  if (!bin.flush()) {
    std::cout << "error: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
