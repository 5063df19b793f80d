// UDF field positions that only this folder reads or writes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace repack::udf {

// Field positions inside the descriptors only this folder reads, from each
// descriptor's first byte (ECMA-167 byte positions, which count from 0).
// Anchor volume descriptor pointer (3/10.2): two extent_ad, each a
// length (4) and a location (4).
constexpr std::size_t kAvdpMainSequence = 16;
constexpr std::size_t kAvdpReserveSequence = 24;
// Partition descriptor (3/10.5).
constexpr std::size_t kPdNumber = 22;
constexpr std::size_t kPdContentsIdentifier = 25;  // regid at 24, its identifier after the flags byte
constexpr std::size_t kPdStart = 188;
// Logical volume descriptor (3/10.6).
constexpr std::size_t kLvdBlockSize = 212;
constexpr std::size_t kLvdFileSet = 248;  // long_ad
constexpr std::size_t kLvdMapTableLength = 264;
constexpr std::size_t kLvdMapCount = 268;
constexpr std::size_t kLvdIntegrityLength = 432;  // extent_ad of the integrity sequence
constexpr std::size_t kLvdIntegrityLocation = 436;
constexpr std::size_t kLvdMaps = 440;
// Type 1 partition map (3/10.7.2), inside the map table.
constexpr std::size_t kMapType = 0;
constexpr std::size_t kMapLength = 1;
constexpr std::size_t kMapPartitionNumber = 4;
constexpr std::size_t kType1MapLength = 6;
// Logical volume integrity descriptor (3/10.10): the free space table and
// then the size table, one entry of 4 bytes per partition each.
constexpr std::size_t kLvidType = 28;  // 1: closed
constexpr std::size_t kLvidNextExtentLength = 32;
constexpr std::size_t kLvidPartitionCount = 72;
constexpr std::size_t kLvidImplementationUseLength = 76;
constexpr std::size_t kLvidTables = 80;
// File set descriptor (4/14.1).
constexpr std::size_t kFsdRootIcb = 400;  // long_ad
// File identifier descriptor (4/14.4).
constexpr std::size_t kFidCharacteristics = 18;
constexpr std::uint8_t kFidDirectory = 0x02;
constexpr std::uint8_t kFidDeleted = 0x04;
constexpr std::uint8_t kFidParent = 0x08;
constexpr std::size_t kFidIdentifierLength = 19;
constexpr std::size_t kFidIcb = 20;  // long_ad
constexpr std::size_t kFidImplementationUseLength = 36;
constexpr std::size_t kFidFixedSize = 38;
// File entry (4/14.9) and extended file entry (4/14.17).
constexpr std::size_t kFeLinkCount = 48;

}  // namespace repack::udf
