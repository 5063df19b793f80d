#include "sector/rawsector.h"

#include <algorithm>

namespace repack::raw {
namespace {

std::string sectorName(std::uint64_t lba) { return "raw sector " + std::to_string(lba); }

void setEndBits(std::uint8_t* sector, bool lastOfFile) {
  for (std::size_t copy : {cd::kSubmodeAt, cd::kSubmodeAt + 4}) {
    if (lastOfFile)
      sector[copy] |= cd::kSubmodeFileEnd;
    else
      sector[copy] &= static_cast<std::uint8_t>(~cd::kSubmodeFileEnd);
  }
}

}  // namespace

std::optional<Geometry> detectRawGeometry(std::uint64_t fileSize, const std::uint8_t* sector0,
                                            const std::uint8_t* sector16) {
  if (fileSize == 0 || fileSize % cd::kRawSectorSize != 0 || fileSize < 17 * cd::kRawSectorSize)
    return std::nullopt;
  const auto first = cd::sectorMode(sector0);
  const auto descriptors = cd::sectorMode(sector16);
  if (!first || !descriptors) return std::nullopt;
  const bool mode1 = *descriptors == cd::SectorMode::Mode1;
  if ((*first == cd::SectorMode::Mode1) != mode1) return std::nullopt;
  Geometry geometry;
  geometry.trackMode = mode1 ? cd::SectorMode::Mode1 : cd::SectorMode::Mode2Form1;
  geometry.dataOffset = static_cast<std::uint32_t>(cd::userDataOffset(geometry.trackMode));
  return geometry;
}

void requireDataSector(const std::uint8_t* sector, std::uint64_t lba) {
  const auto mode = cd::sectorMode(sector);
  if (!mode) throw Unsupported(sectorName(lba) + " has no sync pattern or an unknown mode");
  if (*mode == cd::SectorMode::Mode2Form2)
    throw Unsupported(sectorName(lba) + " is Mode 2 Form 2 (audio or video), not file system data");
}

cd::RawSector rewrittenSector(const std::uint8_t* original, std::uint64_t lba,
                              const std::uint8_t* userData, std::optional<bool> lastOfFile) {
  requireDataSector(original, lba);
  cd::RawSector sector;
  std::copy_n(original, cd::kRawSectorSize, sector.begin());
  const auto mode = *cd::sectorMode(sector.data());
  std::copy_n(userData, cd::kUserDataSize, sector.begin() + cd::userDataOffset(mode));
  if (lastOfFile && mode != cd::SectorMode::Mode1) setEndBits(sector.data(), *lastOfFile);
  cd::reencodeSector(sector.data());
  return sector;
}

cd::RawSector appendedSector(cd::SectorMode trackMode, std::uint64_t lba,
                             const std::uint8_t* userData, bool lastOfFile) {
  if (lba > kLastAddressableLba) throw Unsupported(sectorName(lba) + " lies past the last address a CD header can name");
  cd::Subheader subheader = {0, 0, cd::kSubmodeData, 0};
  if (lastOfFile) subheader[2] |= cd::kSubmodeFileEnd;
  return cd::encodeSector(static_cast<std::uint32_t>(lba), trackMode, subheader, userData);
}

}  // namespace repack::raw
