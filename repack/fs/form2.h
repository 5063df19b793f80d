// Which files of an image are kept as whole Mode 2 Form 2 sectors (XA
// audio, STR video): they have no 2048-byte form, so ls marks them,
// extract --raw writes them as their raw sectors and put takes them back
// as such. One rule for all three, so that what one writes the other takes.
#pragma once

#include <optional>
#include <vector>

#include "fs/iso.h"
#include "sector/image.h"

namespace repack {

// Whether the file of these sections (its record, then the later sections
// of a multi-extent file) is one of Form 2 sectors. On an image that stores
// Mode 2 sectors whole, its records' CD-ROM XA attributes decide (Form 2
// or interleaved); a record without them decides by its sectors, read
// only up to the first Form 2 one. Never on another image.
bool isForm2File(const Image& image, const std::vector<const iso::Record*>& sections);
// What the XA attributes alone say of it: nothing when a record carries
// none, and then its sectors must tell.
std::optional<bool> form2ByAttributes(const Image& image, const std::vector<const iso::Record*>& sections);
inline bool isForm2File(const Image& image, const iso::Record& record) { return isForm2File(image, {&record}); }

}  // namespace repack
