// Applies a file edit to the image through the journal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/edit.h"
#include "sector/image.h"

namespace repack {

// Saves the journal, writes the edit, runs `check` on the result, flushes
// the image and marks the journal: that mark is the put's commit point.
// Before it, whatever stops the put (a failure, a host file that changed,
// a request to stop noted while it writes) restores the image from the
// journal at once, and Failure says why with its status: WriteFailed, or
// HostFile when a host file changed. A failure before the first write to
// the image leaves no journal and says that nothing was written. After the
// commit point the journal is removed; when that fails, the put is still
// complete and the line to print as a warning is returned (else empty).
// `progress`, when set, follows the journal's saving and the image's
// writing as one whole: (stage, bytes done, bytes of both); a rollback is
// not shown.
enum class EditStage { Saving, Writing };
using EditProgress = std::function<void(EditStage stage, std::uint64_t done, std::uint64_t total)>;
std::string applyEdit(Image& image, const FileEdit& edit, const std::function<void()>& check,
                      const EditProgress& progress = {});

// The bytes an edit needs on the image's file system (its journal and the
// image's growth), and those free there when the system says.
struct FreeSpace {
  std::uint64_t needed = 0;
  std::optional<std::uint64_t> free;
};

// Throws Failure(NoRoom) when the image's file system has no room for the
// edit's journal and growth: the check applyEdit makes before its first
// write, for a dry run to make too.
FreeSpace requireFreeSpace(const Image& image, const FileEdit& edit);

}  // namespace repack
