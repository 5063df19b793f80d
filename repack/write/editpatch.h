// A file edit written as a VCDIFF patch instead of to the image: the patch
// turns the file as it is into what applying the edit makes of it.
#pragma once

#include <cstdint>
#include <string>

#include "base/edit.h"
#include "base/status.h"
#include "platform/io.h"

namespace repack {

// Writes the patch to `patchPath`, which must not exist, and returns its
// size in bytes. Reads every byte of `file` the edit keeps, as each window's
// checksum covers them. Failure(status) for the patch file; a patch that
// cannot be finished is not left behind.
std::uint64_t writeEditPatch(const FileHandle& file, const FileEdit& edit, const std::string& patchPath, Status status);

}  // namespace repack
