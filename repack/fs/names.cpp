#include "fs/names.h"

namespace repack::iso {

namespace {

constexpr unsigned kMaxVersion = 32767;  // ECMA-119 7.5.2

// The version that digits after ';' give, or nothing when they are none.
std::optional<std::uint16_t> versionOf(const std::string& digits) {
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned value = static_cast<unsigned>(std::stoul(digits));
  if (value == 0 || value > kMaxVersion) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

VersionedName splitVersion(const std::string& text) {
  VersionedName split{text, std::nullopt};
  const auto semicolon = text.rfind(';');
  if (semicolon != std::string::npos) {
    const std::string after = text.substr(semicolon + 1);
    split.version = versionOf(after);
    if (split.version || after.empty()) split.name.erase(semicolon);
  }
  if (!split.name.empty() && split.name.back() == '.') split.name.pop_back();
  return split;
}

}  // namespace repack::iso
