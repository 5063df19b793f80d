// The instruction code table of VCDIFF (RFC 3284 5.4): each of the 256
// instruction codes stands for one or two instructions, each with its
// type, its size (0: the size follows in the instruction section) and,
// for a COPY, its address mode.
#pragma once

#include <array>
#include <cstdint>

namespace repack {

enum class InstructionType : std::uint8_t { NoOp = 0, Add = 1, Run = 2, Copy = 3 };

struct CodedInstruction {
  InstructionType type = InstructionType::NoOp;
  std::uint8_t size = 0;
  std::uint8_t mode = 0;
};

struct CodeTable {
  std::array<std::array<CodedInstruction, 2>, 256> codes{};
  // The address caches' sizes (RFC 3284 5.1): modes 2 to 2 + nearSize - 1
  // are near, the next sameSize modes same.
  unsigned nearSize = 4;
  unsigned sameSize = 3;
};

// The default code table (RFC 3284 5.6), with near 4 and same 3.
const CodeTable& defaultCodeTable();

}  // namespace repack
