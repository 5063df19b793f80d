#include "sector/rawsector.h"

#include <algorithm>

namespace repack::raw {
namespace {

// Sector sizes of raw images this tool does not read: with 96 bytes of
// subchannel data after each sector, and Mode 2 without sync and header.
constexpr std::size_t kSubchannelSectorSize = 2448;
constexpr std::size_t kHeaderlessSectorSize = 2336;

std::string sectorName(std::uint64_t lba) { return "raw sector " + std::to_string(lba); }

bool allZero(const std::uint8_t* from, const std::uint8_t* to) {
  return std::all_of(from, to, [](std::uint8_t b) { return b == 0; });
}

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

namespace {

// A Form 2 sector of no file, channel or coding, with zero user data: a
// postgap's padding (subheader 00 00 20 00, twice).
bool isEmptyForm2(const std::uint8_t* sector) {
  static const std::uint8_t kSubheader[] = {0, 0, cd::kSubmodeForm2, 0, 0, 0, cd::kSubmodeForm2, 0};
  return std::equal(kSubheader, kSubheader + sizeof kSubheader, sector + cd::kSubheaderAt) &&
         allZero(sector + cd::kMode2DataAt, sector + cd::kForm2EdcAt);
}

}  // namespace

TrackSector classifyForTrack(const std::uint8_t* sector, cd::SectorMode trackMode, bool emptyForm2IsPadding) {
  using Kind = TrackSector::Kind;
  if (!cd::hasSync(sector)) return {Kind::OtherTrack, "is audio (no sync pattern)"};
  const std::uint8_t modeByte = sector[cd::kModeAt];
  if (modeByte == 0) {
    return allZero(sector + cd::kHeaderAt + 4, sector + cd::kRawSectorSize) ? TrackSector{Kind::Empty, {}}
                                                                            : TrackSector{Kind::OtherTrack, "is Mode 0 with data in it"};
  }
  const auto mode = cd::sectorMode(sector);
  if (!mode) return {Kind::OtherTrack, "is of mode " + std::to_string(modeByte)};
  if (*mode == cd::SectorMode::Mode2Form2) {
    if (emptyForm2IsPadding && isEmptyForm2(sector)) return {Kind::Empty, {}};
    return {Kind::OtherTrack, "is Mode 2 Form 2 (audio or video)"};
  }
  if ((*mode == cd::SectorMode::Mode1) != (trackMode == cd::SectorMode::Mode1)) {
    return {Kind::OtherTrack, *mode == cd::SectorMode::Mode1 ? "is Mode 1 in a Mode 2 track" : "is Mode 2 in a Mode 1 track"};
  }
  const std::size_t dataAt = cd::userDataOffset(*mode);
  return allZero(sector + dataAt, sector + dataAt + cd::kUserDataSize) ? TrackSector{Kind::Empty, {}}
                                                                      : TrackSector{Kind::Data, "holds data"};
}

std::optional<std::string> unreadableRawFormat(std::uint64_t fileSize, const std::uint8_t* head, std::size_t headSize) {
  const auto syncAt = [&](std::size_t at) { return at + cd::kSyncSize <= headSize && cd::hasSync(head + at); };
  if (syncAt(0) && syncAt(cd::kRawSectorSize) && fileSize % cd::kRawSectorSize != 0) {
    return "is a raw image of 2352-byte sectors, but its size of " + std::to_string(fileSize) +
           " bytes is not a whole number of them: " + std::to_string(fileSize % cd::kRawSectorSize) + " bytes are left over";
  }
  if (syncAt(0) && !syncAt(cd::kRawSectorSize) && syncAt(kSubchannelSectorSize)) {
    return "holds raw sectors of 2448 bytes (2352 and 96 of subchannel data), which this tool does not read; "
           "convert it to 2352-byte sectors first";
  }
  // Mode 2 sectors without sync and header: the subheader's 8 bytes, then
  // the data, so the first volume descriptor shows at sector 16's byte 8.
  constexpr std::size_t kDescriptorAt = 16 * kHeaderlessSectorSize + 8;
  static const char kDescriptorStart[] = "\x01" "CD001";
  if (!syncAt(0) && kDescriptorAt + 6 <= headSize && std::equal(kDescriptorStart, kDescriptorStart + 6, head + kDescriptorAt)) {
    return "holds Mode 2 sectors of 2336 bytes (without sync and header), which this tool does not read; "
           "convert it to 2352-byte sectors first";
  }
  return std::nullopt;
}

void requireDataSector(const std::uint8_t* sector, std::uint64_t lba) {
  const auto mode = cd::sectorMode(sector);
  if (!mode) throw Unsupported(sectorName(lba) + " has no sync pattern or an unknown mode");
  if (*mode == cd::SectorMode::Mode2Form2)
    throw Form2Sector(sectorName(lba) + " is Mode 2 Form 2 (audio or video), not file system data");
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
