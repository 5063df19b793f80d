// EDC and ECC that a patch left wrong: tools that patch raw images byte for
// byte (PPF, xdelta) change a sector's data and keep its old EDC and ECC,
// which a drive or an emulator then reports as a read error.
#pragma once

#include <cstdint>

namespace repack::cd {

// Gives `after`, a raw sector as a patch left it, its EDC and ECC anew when
// `before` (the same sector before the patch) had them right and `after`
// has not: Mode 1 and Mode 2 Form 1 get both, Form 2 its EDC, unless that
// was 0 before (discs without one). True when it changed `after`.
bool mendSector(const std::uint8_t* before, std::uint8_t* after);

}  // namespace repack::cd
