// libFuzzer target: the bytes as a cue sheet, through the reader and what
// the image opener asks of each track it returns. Failure is the answer
// to a bad sheet; any other exception, a crash or a sanitizer report is a
// fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/status.h"
#include "sector/cuesheet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > repack::cue::kMaxCueSheetSize) return 0;
  try {
    const repack::cue::CueSheet sheet = repack::cue::CueSheet::parse(std::string(data, data + size), "fuzz.cue");
    if (sheet.tracks.empty() || sheet.files.empty()) __builtin_trap();  // the reader promises one of each
    for (const repack::cue::Track& track : sheet.tracks) {
      if (track.file >= sheet.files.size()) __builtin_trap();
      (void)(track.firstSector() * track.sectorSize());
    }
  } catch (const repack::Failure&) {
  }
  return 0;
}
