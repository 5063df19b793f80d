#include "sector/sectormend.h"

#include "base/bytes.h"
#include "sector/cdsector.h"

namespace repack::cd {

namespace {

std::uint32_t storedForm2Edc(const std::uint8_t* sector) { return loadLe32(sector + kForm2EdcAt); }

std::uint32_t form2Edc(const std::uint8_t* sector) { return edc(sector + kSubheaderAt, kForm2EdcAt - kSubheaderAt); }

bool form2EdcIsRight(const std::uint8_t* sector) { return storedForm2Edc(sector) == form2Edc(sector); }

}  // namespace

bool mendSector(const std::uint8_t* before, std::uint8_t* after) {
  const auto was = sectorMode(before), is = sectorMode(after);
  if (!was || !is) return false;
  if (*is != SectorMode::Mode2Form2) {
    return *was != SectorMode::Mode2Form2 && sectorIsIntact(before) && !sectorIsIntact(after) && reencodeSector(after);
  }
  if (*was != SectorMode::Mode2Form2 || storedForm2Edc(before) == 0 || !form2EdcIsRight(before) || form2EdcIsRight(after)) {
    return false;
  }
  putLe32(after + kForm2EdcAt, form2Edc(after));
  return true;
}

}  // namespace repack::cd
