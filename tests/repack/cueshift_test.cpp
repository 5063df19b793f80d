// Cue sheets rewritten for tracks that moved later in their .bin: only the
// INDEX times of those tracks change.
#include <gtest/gtest.h>

#include "base/status.h"
#include "sector/cueshift.h"

namespace {

using repack::cue::withTracksShifted;

struct ShiftCase {
  const char* name;
  std::string before;
  unsigned firstTrack;
  std::uint64_t sectors;
  std::string after;
};

class CueShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(CueShift, MovesTheIndexTimesOfLaterTracksAndKeepsEveryOtherByte) {
  EXPECT_EQ(withTracksShifted(GetParam().before, GetParam().firstTrack, GetParam().sectors, "game.cue"), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    , CueShift,
    ::testing::Values(
        ShiftCase{"TwoAudioTracksWithPregapsAndRemarks",
                  "REM GENRE Game\nFILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                  "  TRACK 02 AUDIO\n    REM keep me\n    INDEX 00 10:00:00\n    INDEX 01 10:02:00\n"
                  "  TRACK 03 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 12:59:74\n",
                  2, 76,
                  "REM GENRE Game\nFILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                  "  TRACK 02 AUDIO\n    REM keep me\n    INDEX 00 10:01:01\n    INDEX 01 10:03:01\n"
                  "  TRACK 03 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 13:01:00\n"},
        ShiftCase{"WindowsLineEndsTabsAndLowerCase",
                  "FILE \"a.bin\" BINARY\r\n\tTRACK 01 MODE1/2352\r\n\t\tINDEX 01 00:00:00\r\n\ttrack 02 audio\r\n\t\tindex\t01\t01:00:00\r\n",
                  2, 4500,
                  "FILE \"a.bin\" BINARY\r\n\tTRACK 01 MODE1/2352\r\n\t\tINDEX 01 00:00:00\r\n\ttrack 02 audio\r\n\t\tindex\t01\t02:00:00\r\n"},
        ShiftCase{"NoLaterTrack", "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00", 2, 10,
                  "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CueShiftLimit, ATimePastTheLastACueSheetCanNameIsRefused) {
  const std::string sheet = "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 99:59:00\n";
  EXPECT_NO_THROW(withTracksShifted(sheet, 2, 74, "a.cue"));
  try {
    withTracksShifted(sheet, 2, 75, "a.cue");
    ADD_FAILURE() << "no failure";
  } catch (const repack::Failure& failure) {
    EXPECT_EQ(failure.status(), repack::Status::NoRoom);
    EXPECT_EQ(std::string(failure.what()), "a.cue: a track would start past 99:59:74, the last time a cue sheet can name");
  }
}

}  // namespace
