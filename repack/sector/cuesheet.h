// Cue sheets (CDRWIN's .cue, as bchunk, cdrdao and libcdio read them): the
// files a disc image lies in and where each track starts in them. Only the
// lines that place sectors are read (FILE, TRACK, INDEX, PREGAP, POSTGAP);
// the others (REM, TITLE, FLAGS, CATALOG, ...) say nothing about where
// bytes lie and are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace repack::cue {

// A cue sheet is a few lines a track; anything this long is not one.
constexpr std::size_t kMaxCueSheetSize = 256 * 1024;
constexpr unsigned kFramesPerSecond = 75;  // a frame is one sector

struct Track {
  unsigned number = 0;   // 1 to 99, rising
  std::string type;      // as written, in capitals: "MODE1/2352", "MODE2/2352", "AUDIO"
  std::size_t file = 0;  // the FILE it lies in: an index into CueSheet::files
  // Sectors from the start of its file: where its pregap (INDEX 00) and
  // the track itself (INDEX 01) start.
  std::optional<std::uint64_t> index0;
  std::uint64_t index1 = 0;
  // PREGAP and POSTGAP sectors, which lie in no file.
  std::uint64_t pregap = 0;
  std::uint64_t postgap = 0;

  // Its first sector in its file: where the pregap starts, when the file
  // holds one, else the track.
  std::uint64_t firstSector() const { return index0.value_or(index1); }
  // Bytes a sector of this type: 2352 for audio and raw data, 2048 for
  // MODE1/2048, 2336 for MODE2/2336, 2448 for CDG; 0 for a type not known.
  std::size_t sectorSize() const;
  bool isAudio() const { return type == "AUDIO"; }
};

struct CueSheet {
  std::vector<std::string> files;  // the FILE names, as written
  std::vector<Track> tracks;       // in order, at least one

  // Reads the text of a cue sheet; throws Failure(Damaged, path, reason)
  // naming the line that is wrong.
  static CueSheet parse(const std::string& text, const std::string& path);
};

}  // namespace repack::cue
