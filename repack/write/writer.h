// Writes a file edit's new bytes into the image: the step of a transaction
// (write/transaction.h) between its journal and its check.
#pragma once

#include <cstdint>

#include "base/chunk.h"
#include "base/edit.h"
#include "platform/io.h"

namespace repack {

// Grows the file when the edit does, and writes without waiting for the
// disc: the caller syncs once the check has read everything back, so that
// the check runs while the disc works. Stops after the chunk in progress
// when asked to (Interrupted). Each write ends on a journal unit's
// boundary or a region's end. Gives the digest of the new bytes as
// written (see UnitCrcs), to hold against that of those the journal was
// made of. Regions that move bytes of the file go first, from their end;
// their part of the digest is read back once every byte of theirs is
// written. `progress` follows the bytes written. Throws
// Failure(WriteFailed).
std::uint32_t writeEdit(FileHandle& file, const FileEdit& edit, const ProgressCallback& progress);

}  // namespace repack
