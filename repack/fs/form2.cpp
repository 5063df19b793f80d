#include "fs/form2.h"

#include <algorithm>

namespace repack {

std::optional<bool> form2ByAttributes(const Image& image, const std::vector<const iso::Record*>& sections) {
  if (!image.storesXaSectors()) return false;
  bool form2 = false;
  for (const iso::Record* section : sections) {
    if (!section->xaAttributes) return std::nullopt;
    form2 = form2 || (*section->xaAttributes & (iso::kXaForm2 | iso::kXaInterleaved)) != 0;
  }
  return form2;
}

bool isForm2File(const Image& image, const std::vector<const iso::Record*>& sections) {
  if (const std::optional<bool> said = form2ByAttributes(image, sections)) return *said;
  return std::any_of(sections.begin(), sections.end(), [&](const iso::Record* section) {
    return image.hasForm2Sectors(section->extent, section->sectors());
  });
}

}  // namespace repack
