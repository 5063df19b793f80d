// Raw 2352-byte CD-ROM sectors (ECMA-130 14 and Annex A to C; Mode 2 after
// the CD-ROM XA layout): telling the modes apart, building a sector from its
// address and user data, and checking or renewing its EDC and ECC.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace repack::cd {

constexpr std::size_t kRawSectorSize = 2352;
constexpr std::size_t kUserDataSize = 2048;
// Sector 0 of the data area is addressed as 00:02:00 (ECMA-130 14.2).
constexpr std::uint32_t kLeadInSectors = 150;

using RawSector = std::array<std::uint8_t, kRawSectorSize>;

// Layout of a raw sector (ECMA-130 14.3 to 14.5, byte positions from 0).
constexpr std::size_t kSyncSize = 12;      // bytes 0 to 11
constexpr std::size_t kHeaderAt = 12;      // minute, second, frame, mode
constexpr std::size_t kModeAt = 15;
constexpr std::size_t kSubheaderAt = 16;   // Mode 2: 4 bytes, twice
constexpr std::size_t kSubmodeAt = 18;
constexpr std::size_t kMode1DataAt = 16;
constexpr std::size_t kMode2DataAt = 24;
// A Mode 2 sector without its sync and header, as tools for CD-ROM XA
// audio and video exchange it: subheader, data, EDC (and ECC for Form 1).
constexpr std::size_t kXaSectorSize = kRawSectorSize - kMode1DataAt;
constexpr std::size_t kForm2EdcAt = 2348;

// Submode bits of a Mode 2 subheader (CD-ROM XA).
constexpr std::uint8_t kSubmodeEndOfRecord = 0x01;
constexpr std::uint8_t kSubmodeData = 0x08;
constexpr std::uint8_t kSubmodeForm2 = 0x20;
constexpr std::uint8_t kSubmodeEndOfFile = 0x80;
// Both marks together, as the last sector of a file carries them.
constexpr std::uint8_t kSubmodeFileEnd = kSubmodeEndOfRecord | kSubmodeEndOfFile;

enum class SectorMode { Mode1, Mode2Form1, Mode2Form2 };

// File number, channel, submode, coding information: stored twice.
using Subheader = std::array<std::uint8_t, 4>;

// Where the 2048 user bytes of a sector of this mode start. Form 2 sectors
// carry 2324 user bytes at the same place as Form 1.
std::size_t userDataOffset(SectorMode mode);

bool hasSync(const std::uint8_t* sector);

// The mode a raw sector says it has, or nothing when it has no sync pattern
// or a mode byte other than 1 or 2.
std::optional<SectorMode> sectorMode(const std::uint8_t* sector);

// Minute, second and frame in BCD of the sector at this data-area address.
std::array<std::uint8_t, 3> bcdAddress(std::uint32_t lba);

// The data-area address a sector's header names, or nothing when the header
// is not valid BCD or lies before the data area.
std::optional<std::uint32_t> headerAddress(const std::uint8_t* sector);

// CRC-32 with polynomial x^32+x^31+x^16+x^15+x^4+x^3+x+1, least significant
// bit first, initial value 0, as the EDC field holds it.
std::uint32_t edc(const std::uint8_t* bytes, std::size_t length);
// The same by tables alone, as on machines without carry-less multiply.
std::uint32_t edcPortable(const std::uint8_t* bytes, std::size_t length);

// A whole Mode 1 or Mode 2 Form 1 sector: sync, header, subheader (Mode 2),
// user data, EDC and ECC.
RawSector encodeSector(std::uint32_t lba, SectorMode mode,
                       const Subheader& subheader,
                       const std::uint8_t* userData);

// A whole Mode 2 sector at `lba` from its kXaSectorSize bytes after the
// header, whose submode decides the form: Form 1 gets its EDC and ECC,
// Form 2 its EDC, or 0 where `xa` carries 0 there (as some discs have it).
RawSector encodeXaSector(std::uint32_t lba, const std::uint8_t* xa);

// Recomputes EDC and ECC of a Mode 1 or Mode 2 Form 1 sector whose user data
// changed, keeping its sync, header and subheader. Returns false, changing
// nothing, for a sector that is not one of these two.
bool reencodeSector(std::uint8_t* sector);

// True when a Mode 1 or Mode 2 Form 1 sector's EDC and both ECC parities
// match its contents.
bool sectorIsIntact(const std::uint8_t* sector);

}  // namespace repack::cd
