// The read-only compare a put starts from: whether a file already holds
// the bytes it would be given.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/edit.h"
#include "fs/iso.h"
#include "sector/image.h"

namespace repack {

// Whether the file's data in the image is `data`, compared a chunk at a
// time (a put leaves files that hold their new bytes already alone);
// `compared`, when set, gets the bytes of each chunk.
bool holdsData(const Image& image, const iso::Record& record, const Source& data,
               const std::function<void(std::uint64_t bytes)>& compared = {});

// The same for a multi-extent file: its sections hold `data` one part
// after another.
bool holdsSections(const Image& image, const std::vector<const iso::Record*>& sections, const Source& data);

// Whether the file's sectors hold `sectors` (whole raw Mode 2 sectors, as a
// put of them gives them) and its data length is their count times 2048:
// their subheaders and data, as the data of other files is compared, not
// the EDC and ECC the sector coder computes from them.
bool holdsWholeSectors(const Image& image, const iso::Record& record, const Source& sectors,
                       const std::function<void(std::uint64_t bytes)>& compared = {});

// One of the two above: whole sectors where the new data is given as such.
bool holds(const Image& image, const iso::Record& record, const Source& data, bool wholeSectors,
           const std::function<void(std::uint64_t bytes)>& compared = {});

}  // namespace repack
