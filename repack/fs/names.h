// The one rule by which names are compared and shown: an ISO 9660 file
// identifier of any tree, a Rock Ridge name and a name as a user types it
// all split the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace repack::iso {

// A name as ECMA-119 7.5.1 records a file identifier: the name proper,
// then ';' and the version number (1 to 32767). The name proper is kept
// without the '.' that ends a name without extension ("README.;1").
struct VersionedName {
  std::string name;
  std::optional<std::uint16_t> version;  // none when the name carries none
};

// ";N" is a version when N is a number from 1 to 32767; a bare ';' at the
// end is dropped; any other ';' belongs to the name.
VersionedName splitVersion(const std::string& text);

}  // namespace repack::iso
