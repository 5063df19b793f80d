// The cue sheet reader: where tracks start in their files, and the line
// it names for a sheet it cannot use.
#include "sector/cuesheet.h"

#include <gtest/gtest.h>

#include "base/status.h"

namespace cue = repack::cue;

namespace {

// Each track as "number type file index0/index1 pregap postgap".
std::vector<std::string> summary(const cue::CueSheet& sheet) {
  std::vector<std::string> tracks;
  for (const cue::Track& track : sheet.tracks) {
    tracks.push_back(std::to_string(track.number) + " " + track.type + " " + sheet.files[track.file] + " " +
                     (track.index0 ? std::to_string(*track.index0) : "-") + "/" + std::to_string(track.index1) + " " +
                     std::to_string(track.pregap) + " " + std::to_string(track.postgap));
  }
  return tracks;
}

TEST(CueSheet, PlacesEveryTrackInItsFile) {
  const std::string text =
      "\xEF\xBB\xBFREM made by a ripper\r\n"
      "CATALOG 0000000000000\r\n"
      "FILE \"Game (Track 1).bin\" BINARY\r\n"
      "  TRACK 01 mode2/2352\r\n"
      "    INDEX 01 00:00:00\r\n"
      "    POSTGAP 00:02:00\r\n"
      "FILE \"Game (Track 2).bin\" BINARY\r\n"
      "  TRACK 02 AUDIO\r\n"
      "    FLAGS DCP\r\n"
      "    PREGAP 00:02:00\r\n"
      "    INDEX 01 00:00:00\r\n"
      "  TRACK 03 AUDIO\r\n"
      "    INDEX 00 01:02:03\r\n"
      "    INDEX 01 01:04:03\r\n";
  const cue::CueSheet sheet = cue::CueSheet::parse(text, "game.cue");
  EXPECT_EQ(summary(sheet), (std::vector<std::string>{"1 MODE2/2352 Game (Track 1).bin -/0 0 150",
                                                      "2 AUDIO Game (Track 2).bin -/0 150 0",
                                                      "3 AUDIO Game (Track 2).bin 4653/4803 0 0"}));
  EXPECT_EQ(sheet.tracks[2].firstSector() * sheet.tracks[2].sectorSize(), 4653u * 2352);
}

struct BadSheet {
  const char* name;
  const char* text;
  const char* reason;
};

void PrintTo(const BadSheet& c, std::ostream* out) { *out << c.name; }

class BadCueSheet : public ::testing::TestWithParam<BadSheet> {};

TEST_P(BadCueSheet, IsRefusedNamingItsLine) {
  try {
    cue::CueSheet::parse(GetParam().text, "game.cue");
    FAIL() << "no error";
  } catch (const repack::Failure& failure) {
    EXPECT_EQ(failure.status(), repack::Status::Damaged);
    EXPECT_EQ(std::string(failure.what()), std::string("game.cue: cue sheet ") + GetParam().reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , BadCueSheet,
    ::testing::Values(
        BadSheet{"Empty", "", "holds no TRACK"},
        BadSheet{"NoTrack", "REM nothing\n", "holds no TRACK"},
        BadSheet{"TrackBeforeFile", "TRACK 01 MODE1/2352\n", "line 1: TRACK before any FILE"},
        BadSheet{"NoIndexOne", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:00\nTRACK 02 AUDIO\n",
                 "line 4: track 1 has no INDEX 01"},
        BadSheet{"TracksOutOfOrder", "FILE a.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\nTRACK 01 AUDIO\n",
                 "line 4: track 01 does not follow the one before"},
        BadSheet{"IndexGoesBack", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:10:00\nTRACK 02 AUDIO\nINDEX 01 00:05:00\n",
                 "line 5: index 01 lies before the index above it"},
        BadSheet{"BadTime", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:60:00\n", "line 3: 00:60:00 is not a time mm:ss:ff"},
        BadSheet{"FrameTooLarge", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:75\n", "line 3: 00:00:75 is not a time mm:ss:ff"},
        BadSheet{"OpenQuote", "FILE \"a.bin BINARY\n", "line 1: a quote is not closed"},
        BadSheet{"IndexOutsideTrack", "FILE a.bin BINARY\nINDEX 01 00:00:00\n", "line 2: INDEX outside a TRACK"},
        BadSheet{"TrackNumberTooLarge", "FILE a.bin BINARY\nTRACK 100 AUDIO\n", "line 2: 100 is not a number from 0 to 99"},
        BadSheet{"MissingType", "FILE a.bin\n", "line 1: FILE takes 2 values"},
        // A word in quotes read as a number would place the track where
        // other readers, and the shift of its INDEX times, do not.
        BadSheet{"QuotedTrackNumber", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK \"02\" AUDIO\n",
                 "line 4: TRACK with a word in quotes (\"02\")"},
        BadSheet{"QuotedTrackKeyword", "FILE a.bin BINARY\n\"TRACK\" 01 AUDIO\n", "line 2: TRACK with a word in quotes (\"TRACK\")"},
        BadSheet{"QuotedIndexNumber", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX \"01\" 00:00:00\n",
                 "line 3: INDEX with a word in quotes (\"01\")"},
        BadSheet{"QuotedIndexTime", "FILE a.bin BINARY\nTRACK 01 AUDIO\nindex 01 \"00:00:00\"\n",
                 "line 3: INDEX with a word in quotes (\"00:00:00\")"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
