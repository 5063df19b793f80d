// Applies a file edit to the image through the journal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/edit.h"
#include "sector/image.h"

namespace repack {

// Saves the journal, writes the edit, flushes the image, runs `check` on
// the result and removes the journal. When a write or the check fails the
// image is restored from the journal and Failure(WriteFailed) says why.
// `progress`, when set, follows the journal's saving and the image's
// writing as one whole: (stage, bytes done, bytes of both); a rollback is
// not shown.
enum class EditStage { Saving, Writing };
using EditProgress = std::function<void(EditStage stage, std::uint64_t done, std::uint64_t total)>;
void applyEdit(Image& image, const FileEdit& edit, const std::function<void()>& check, const EditProgress& progress = {});

// Throws Failure(NoRoom) when the image's file system has no room for the
// edit's journal and growth: the check applyEdit makes before its first
// write, for a dry run to make too.
void requireFreeSpace(const Image& image, const FileEdit& edit);

}  // namespace repack
