// Planning a put: which bytes change so that the image holds the new data
// for one file, either in the sectors the file already owns or appended at
// the end of the image.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "fs/iso.h"
#include "plan/plan.h"
#include "sector/image.h"

namespace repack {

constexpr std::uint64_t kTailPaddingSectors = 150;  // 300 KiB, as mastering tools pad

struct PutRequest {
  std::string path;  // inside the image, as typed
  Source data;       // the new bytes: a range of the host file
  bool allowRelocation = true;
  // Where a moved file goes when it cannot stay; unset: after the end of
  // the image (a put of several files passes the end of the one before).
  std::optional<std::uint64_t> appendAt;
  // The image's length in sectors after a put of several files, when it is
  // longer than this file's move alone makes it.
  std::optional<std::uint64_t> sectorsAfter;
};

// Reads only the structures the put needs beyond `fs` (system area, boot
// catalog). Throws Failure when the put cannot be done, and Damage when
// the image turns out damaged.
Plan planPut(const Image& image, const iso::FileSystem& fs, const PutRequest& request);

// Several files in one edit: each in place where it fits, the moved ones
// laid one after another past the image's end, and the tail padding once
// after the last of them. The notes of every file, in order.
Plan planPuts(const Image& image, const iso::FileSystem& fs, std::vector<PutRequest> requests);

}  // namespace repack
