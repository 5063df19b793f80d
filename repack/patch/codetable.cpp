#include "patch/codetable.h"

namespace repack {
namespace {

CodeTable makeDefaultCodeTable() {
  CodeTable table;
  auto& codes = table.codes;
  int code = 0;
  const auto single = [&](InstructionType type, int size, int mode) {
    codes[code++][0] = {type, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(mode)};
  };
  const auto pair = [&](CodedInstruction first, CodedInstruction second) { codes[code++] = {first, second}; };
  const auto add = [](int size) { return CodedInstruction{InstructionType::Add, static_cast<std::uint8_t>(size), 0}; };
  const auto copy = [](int size, int mode) {
    return CodedInstruction{InstructionType::Copy, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(mode)};
  };
  single(InstructionType::Run, 0, 0);                                // 0
  for (int size = 0; size <= 17; ++size) single(InstructionType::Add, size, 0);  // 1-18
  for (int mode = 0; mode <= 8; ++mode) {                            // 19-162
    single(InstructionType::Copy, 0, mode);
    for (int size = 4; size <= 18; ++size) single(InstructionType::Copy, size, mode);
  }
  for (int mode = 0; mode <= 5; ++mode) {                            // 163-234
    for (int addSize = 1; addSize <= 4; ++addSize) {
      for (int copySize = 4; copySize <= 6; ++copySize) pair(add(addSize), copy(copySize, mode));
    }
  }
  for (int mode = 6; mode <= 8; ++mode) {                            // 235-246
    for (int addSize = 1; addSize <= 4; ++addSize) pair(add(addSize), copy(4, mode));
  }
  for (int mode = 0; mode <= 8; ++mode) pair(copy(4, mode), add(1));  // 247-255
  return table;
}

}  // namespace

const CodeTable& defaultCodeTable() {
  static const CodeTable table = makeDefaultCodeTable();
  return table;
}

}  // namespace repack
