// Field positions of ISO 9660 records that only this folder reads or
// writes; byte positions from 0, that is BP - 1 of the standard.
#pragma once

#include <cstddef>

namespace repack::iso {

// Volume descriptors (ECMA-119 8.1, 8.4, 8.5).
constexpr std::size_t kVdVersion = 6;          // BP 7
constexpr std::size_t kVdSpaceSize = 80;       // BP 81 to 88, both32
constexpr std::size_t kVdEscapes = 88;         // BP 89 to 120, supplementary only
constexpr std::size_t kVdBlockSize = 128;      // BP 129 to 132, both16
constexpr std::size_t kVdPathTableSize = 132;  // BP 133 to 140, both32
constexpr std::size_t kVdPathTableL = 140;     // BP 141 to 144, le32
constexpr std::size_t kVdPathTableLOpt = 144;  // BP 145 to 148, le32
constexpr std::size_t kVdPathTableM = 148;     // BP 149 to 152, be32
constexpr std::size_t kVdPathTableMOpt = 152;  // BP 153 to 156, be32
constexpr std::size_t kVdRootRecord = 156;     // BP 157 to 190

// Directory record (ECMA-119 9.1).
constexpr std::size_t kDrLength = 0;         // BP 1
constexpr std::size_t kDrExtAttrLength = 1;  // BP 2
constexpr std::size_t kDrRecorded = 18;      // BP 19 to 25, 9.1.5
constexpr std::size_t kDrFlags = 25;         // BP 26
constexpr std::size_t kDrUnitSize = 26;      // BP 27
constexpr std::size_t kDrGap = 27;           // BP 28
constexpr std::size_t kDrNameLength = 32;    // BP 33
constexpr std::size_t kDrName = 33;          // BP 34 on
constexpr std::size_t kDrMinLength = 34;

}  // namespace repack::iso
