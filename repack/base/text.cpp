#include "base/text.h"

namespace repack {

std::string oneLine(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const unsigned char c : text) {
    if (c >= 0x20 && c != 0x7f) {
      shown += static_cast<char>(c);
      continue;
    }
    shown += std::string("\\x") + kDigits[c >> 4] + kDigits[c & 0xf];
  }
  return shown;
}

}  // namespace repack
