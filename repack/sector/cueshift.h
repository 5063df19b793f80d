// Rewriting a cue sheet for tracks that moved later in their file: only
// the times of their INDEX lines change, every other byte (the FILE line,
// PREGAP, REM and other lines, spacing, line ends) stays as it was.
#pragma once

#include <cstdint>
#include <string>

namespace repack::cue {

// The text of a cue sheet with the INDEX times of every track numbered
// `firstTrack` or later moved `sectors` frames later. Throws
// Failure(NoRoom, path) when a time would pass 99:59:74, and
// Failure(Damaged, path) for an INDEX line without a time.
std::string withTracksShifted(const std::string& text, unsigned firstTrack, std::uint64_t sectors,
                              const std::string& path);

}  // namespace repack::cue
