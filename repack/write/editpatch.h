// A file edit written as a patch (VCDIFF or PPF) instead of to the image: the patch
// turns the file as it is into what applying the edit makes of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/edit.h"
#include "base/status.h"
#include "platform/io.h"
#include "write/patchencoder.h"

namespace repack {

struct PatchWritten {
  std::uint64_t bytes = 0;  // the patch's size
  std::string warning;      // to print, the patch whole: see PatchFile::commit
};

// A file written beside the patch, whole with it or not at all: the cue
// sheet of tracks that the patch shifts.
struct PatchCompanion {
  std::string path;
  std::string text;
};

// Writes the patch to `patchPath`, which must not exist (nor the
// companion's path). Bytes the edit moves in the file are copies from
// their old place. Reads every byte
// of `file` the edit keeps, as each window's checksum covers them, and the
// bytes under each region, so that only what changes is carried.
// Failure(status) for the patch file, Failure(HostFile) for a host file
// that changed meanwhile, Failure(Usage) for a PPF patch of an edit that
// changes the file's length; a patch that cannot be finished is not left behind.
PatchWritten writeEditPatch(const FileHandle& file, const FileEdit& edit, const std::string& patchPath, PatchFormat format,
                            Status status, const std::optional<PatchCompanion>& companion = std::nullopt);

}  // namespace repack
