// Where a put may lay new data beyond a file's own sectors, planned on
// the layouts discs come in: a plain image, a raw .bin with its postgap,
// audio tracks after the data track in the same .bin (with and without a
// cue sheet, with and without --shift-tracks) or in files of their own,
// records that claim sectors past the end, and a data track near the
// last address a CD can name. Each row plans one put and says whether
// the plan is refused, with which status and line, or where the file goes.
#include "plan/put.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/status.h"
#include "disc_fixtures.h"
#include "fs/iso.h"
#include "sector/cdsector.h"
#include "sector/rawsector.h"
#include "support.h"

namespace repack::test {
namespace {

constexpr std::size_t kRaw = cd::kRawSectorSize;

std::string msf(std::uint64_t frames) {
  char text[9];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(frames / 4500), unsigned(frames / 75 % 60), unsigned(frames % 75));
  return text;
}

// A data track of genisoimage's making, as a plain image and as its raw
// Mode 2 twin game.bin, in a folder of its own; the rows lay out what
// follows it.
struct Disc : fixtures::RawDisc {
  Disc()
      : fixtures::RawDisc({{"A.DAT", patternBytes(5000, 1)}, {"B.DAT", patternBytes(3000, 2)}, {"CDDA.DA", patternBytes(4096, 3)}},
                          cd::SectorMode::Mode2Form1, false) {}

  void pointCddaAt(std::uint64_t lba) { pointRecordAt("CDDA.DA;1", static_cast<std::uint32_t>(lba)); }

  // Sets the volume space size of the primary descriptor to `sectors`.
  void recordVolumeOf(std::uint64_t sectors) {
    Bytes image = readFile(iso);
    const Bytes field = both32(static_cast<std::uint32_t>(sectors));
    std::copy(field.begin(), field.end(), image.begin() + 16 * 2048 + 80);
    writeFile(iso, image);
    remake();
  }

  // The cue sheet of game.bin with an audio track (or `type`) from `at` on.
  void cueWithTrackAt(std::uint64_t at, const std::string& type = "AUDIO") const {
    writeFile(cue, dataTrack() + "  TRACK 02 " + type + "\n    INDEX 01 " + msf(at) + "\n");
  }
  void cueWithTrackFile(const std::string& name) const {
    writeFile(cue, dataTrack() + "FILE \"" + name + "\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  }
  void cueOfDataTrackOnly() const { writeFile(cue, dataTrack()); }

 private:
  static std::string dataTrack() { return "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"; }
};

Bytes audioSectors(std::size_t count) { return patternBytes(count * kRaw, 7); }

// Mode 2 Form 1 sectors each holding `data`.
Bytes form1Sectors(std::uint64_t firstLba, std::size_t count, const Bytes& data) {
  Bytes sectors;
  for (std::size_t i = 0; i < count; ++i) {
    const cd::RawSector sector = raw::appendedSector(cd::SectorMode::Mode2Form1, firstLba + i, data.data(), false);
    sectors.insert(sectors.end(), sector.begin(), sector.end());
  }
  return sectors;
}

// Empty ones, as a postgap after the volume may hold them.
Bytes emptyForm1Sectors(std::uint64_t firstLba, std::size_t count) { return form1Sectors(firstLba, count, Bytes(2048, 0)); }

struct Row {
  const char* name;
  std::function<void(Disc&)> layOut;
  std::function<std::string(const Disc&)> opened;  // the path the put names
  PutChoices choices;
  std::size_t newSize;  // of A.DAT, which owns 3 sectors in the middle of the volume
  Status status;        // Ok: planned
  // The refusal's line after the file's name; for a plan, where the file
  // goes ("moves to LBA 40") and whether the tracks after it move.
  std::function<std::string(const Disc&)> expected;
  const char* file = "A.DAT";  // CDDA.DA is the volume's last file
  bool namesCueSheet = false;  // the refusal names the cue sheet, not the image
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::string binOf(const Disc& d) { return d.bin; }
std::string isoOf(const Disc& d) { return d.iso; }
const PutChoices kMove{true, false};
const PutChoices kShift{true, true};

std::string trackFollows(const std::string& what, const std::string& hint = "") {
  return what + " follows the data track in the same file; the data track cannot grow without moving it, so nothing can be appended" + hint;
}
const char kShiftHint[] = " (put --shift-tracks moves the audio tracks after it later to make room)";
std::string cannotShift(const std::string& why) {
  return "--shift-tracks moves the audio tracks after the data track in one .bin, as its cue sheet places them, and " + why;
}
std::string movesTo(std::uint64_t lba) { return "moves to LBA " + std::to_string(lba); }
std::string tracksMoveFrom(std::uint64_t lba) { return ", tracks from raw sector " + std::to_string(lba) + " move"; }
Bytes form2Postgap(const Disc& d) { return fixtures::emptyForm2Sectors(d.dataSectors, 150); }

const Row kRows[] = {
    {"PlainImageGrows", [](Disc&) {}, isoOf, kMove, 30000, Status::Ok, [](const Disc& d) { return movesTo(d.dataSectors); }},
    {"PlainImageCutShort",
     [](Disc& d) { std::filesystem::resize_file(d.iso, (lbaOf(d.iso, "CDDA.DA;1") + 1) * 2048); }, isoOf, kMove, 30000, Status::Damaged,
     [](const Disc& d) {
       return "its records claim 1 sector beyond its end at sector " + std::to_string(lbaOf(d.iso, "CDDA.DA;1") + 1) +
              " (/CDDA.DA in the primary tree): the image looks cut short; a put that would extend it is refused";
     }},
    {"RawWithoutCueSheetCutShort", [](Disc& d) { d.pointCddaAt(d.dataSectors + 500); }, binOf, kMove, 30000, Status::Damaged,
     [](const Disc& d) {
       return "its records claim 2 sectors beyond its end at sector " + std::to_string(d.dataSectors) +
              " (/CDDA.DA in the primary tree): the image looks cut short (or they lie in another track's file, and no cue sheet "
              "beside it says so); a put that would extend it is refused";
     }},
    {"EmptyForm1PostgapIsSteppedOver", [](Disc& d) { d.append(emptyForm1Sectors(d.dataSectors, 150)); }, binOf, kMove, 30000,
     Status::Ok, [](const Disc& d) { return movesTo(d.dataSectors + 150); }},
    {"AudioInTheSameBinByCueSheet",
     [](Disc& d) { d.append(audioSectors(300)); d.cueWithTrackAt(d.dataSectors); }, binOf, kMove, 30000, Status::NoRoom,
     [](const Disc& d) { return trackFollows("track 2 (AUDIO) of " + d.cue + ", from raw sector " + std::to_string(d.dataSectors) + ",", kShiftHint); }},
    {"DataTrackInTheSameBinByCueSheet",
     [](Disc& d) { d.append(emptyForm1Sectors(d.dataSectors, 300)); d.cueWithTrackAt(d.dataSectors, "MODE2/2352"); }, binOf, kMove,
     30000, Status::NoRoom,
     [](const Disc& d) { return trackFollows("track 2 (MODE2/2352) of " + d.cue + ", from raw sector " + std::to_string(d.dataSectors) + ","); }},
    {"AudioInTheSameBinWithoutCueSheet", [](Disc& d) { d.append(audioSectors(300)); }, binOf, kMove, 30000, Status::NoRoom,
     [](const Disc& d) { return trackFollows("another track (raw sector " + std::to_string(d.dataSectors) + " is audio (no sync pattern))"); }},
    {"UnnamedDataAfterTheVolume", [](Disc& d) { d.append(form1Sectors(d.dataSectors, 20, patternBytes(2048, 5))); }, binOf, kMove, 30000,
     Status::NoRoom, [](const Disc& d) { return trackFollows("another track (raw sector " + std::to_string(d.dataSectors) + " holds data)"); }},
    {"VolumeThatEndsInAudio",
     [](Disc& d) { d.recordVolumeOf(d.dataSectors + 20); d.append(audioSectors(20)); }, binOf, kMove, 30000, Status::NoRoom,
     [](const Disc& d) {
       return "the image does not end in its data track (raw sector " + std::to_string(d.dataSectors + 19) +
              " is audio (no sync pattern)), so nothing can be appended to it";
     }},
    {"AudioInAFileOfItsOwnLetsTheDataTrackGrow",
     [](Disc& d) { writeFile(d.dir / "track2.bin", audioSectors(300)); d.cueWithTrackFile("track2.bin"); }, binOf, kMove, 30000,
     Status::Ok, [](const Disc& d) { return movesTo(d.dataSectors); }},
    {"RecordInATrackOfItsOwnFile",
     [](Disc& d) {
       d.pointCddaAt(d.dataSectors + 150);
       writeFile(d.dir / "track2.bin", audioSectors(300));
       d.cueWithTrackFile("track2.bin");
     },
     binOf, kMove, 30000, Status::NoRoom,
     [](const Disc& d) {
       return "records claim 2 sectors past the end of its data track, in the later tracks " + d.cue +
              " places in files of their own (/CDDA.DA in the primary tree); growing the data track would shift those tracks on a "
              "burned disc, so nothing can be appended";
     }},
    {"ShiftedAudioTracks", [](Disc& d) { d.append(audioSectors(300)); d.cueWithTrackAt(d.dataSectors); }, binOf, kShift, 30000,
     Status::Ok, [](const Disc& d) { return movesTo(d.dataSectors) + tracksMoveFrom(d.dataSectors); }},
    {"ShiftedAudioTracksThatARecordClaims",
     [](Disc& d) {
       d.pointCddaAt(d.dataSectors + 150);
       d.append(audioSectors(300));
       d.cueWithTrackAt(d.dataSectors);
     },
     binOf, kShift, 30000, Status::NoRoom,
     [](const Disc&) {
       return std::string("records claim 2 sectors in the tracks after the data track (/CDDA.DA in the primary tree), which "
                          "--shift-tracks would move away from them; nothing can be appended");
     }},
    {"ShiftedTracksPastTheLastAddress",
     [](Disc& d) {
       // Audio up to 50 sectors before the last address a CD header can
       // name: the growth of 15 sectors and its padding does not fit.
       d.cueWithTrackAt(d.dataSectors);
       std::filesystem::resize_file(d.bin, (raw::kLastAddressableLba + 1 - 50) * kRaw);
     },
     binOf, kShift, 30000, Status::NoRoom,
     [](const Disc&) {
       return "raw sector " + std::to_string(raw::kLastAddressableLba - 50 + 15 + 150) + " would lie past the last address a CD header can name";
     }},
    // PlayStation mastering ends the data track in 150 empty Form 2
    // sectors: padding of the data track where its cue sheet says it
    // reaches, an unknown track without one.
    {"Form2PostgapWithoutCueSheet", [](Disc& d) { d.append(form2Postgap(d)); }, binOf, kMove, 30000, Status::NoRoom,
     [](const Disc& d) {
       return trackFollows("another track (raw sector " + std::to_string(d.dataSectors) + " is Mode 2 Form 2 (audio or video))");
     }},
    {"Form2PostgapByCueSheet", [](Disc& d) { d.append(form2Postgap(d)); d.cueOfDataTrackOnly(); }, binOf, kMove, 30000, Status::Ok,
     [](const Disc& d) { return movesTo(d.dataSectors + 150); }},
    {"Form2PostgapKeepsAGrowthInsideTheVolumeInPlace",
     [](Disc& d) { d.append(form2Postgap(d)); d.cueOfDataTrackOnly(); }, binOf, kMove, 6000, Status::Ok,
     [](const Disc& d) { return "grows in place at LBA " + std::to_string(lbaOf(d.iso, "CDDA.DA;1")); }, "CDDA.DA"},
    {"Form2PostgapThenAudioWithoutShifting",
     [](Disc& d) { d.append(form2Postgap(d)); d.append(audioSectors(300)); d.cueWithTrackAt(d.dataSectors + 150); }, binOf, kMove,
     30000, Status::NoRoom,
     [](const Disc& d) {
       return trackFollows("track 2 (AUDIO) of " + d.cue + ", from raw sector " + std::to_string(d.dataSectors + 150) + ",", kShiftHint);
     }},
    {"Form2PostgapThenShiftedAudio",
     [](Disc& d) { d.append(form2Postgap(d)); d.append(audioSectors(300)); d.cueWithTrackAt(d.dataSectors + 150); }, binOf, kShift,
     30000, Status::Ok, [](const Disc& d) { return movesTo(d.dataSectors + 150) + tracksMoveFrom(d.dataSectors + 150); }},
    {"Form2PostgapThenAudioInAFileOfItsOwn",
     [](Disc& d) {
       d.append(form2Postgap(d));
       writeFile(d.dir / "track2.bin", audioSectors(300));
       d.cueWithTrackFile("track2.bin");
     },
     binOf, kMove, 30000, Status::Ok, [](const Disc& d) { return movesTo(d.dataSectors + 150); }},
    {"Form2SectorWithDataInThePostgap",
     [](Disc& d) {
       Bytes postgap = form2Postgap(d);
       postgap[40 * kRaw + 100] = 1;
       d.append(postgap);
       d.cueOfDataTrackOnly();
     },
     binOf, kMove, 30000, Status::NoRoom,
     [](const Disc& d) {
       return trackFollows("another track (raw sector " + std::to_string(d.dataSectors + 40) + " is Mode 2 Form 2 (audio or video))");
     }},
    {"CueSheetTrackInsideTheVolume",
     [](Disc& d) { d.append(audioSectors(300)); d.cueWithTrackAt(d.dataSectors - 10); }, binOf, kMove, 4000, Status::Damaged,
     [](const Disc& d) {
       return "places track 2 (AUDIO) at sector " + std::to_string(d.dataSectors - 10) + " of " + d.bin + ", inside the " +
              std::to_string(d.dataSectors) + " sectors its file system counts as the data track's own";
     },
     "A.DAT", true},
    // A file of a later track never moves out of it; it grows only as the
    // last thing in the last track of the .bin.
    {"FileAtTheEndOfTheLastTrackGrowsThere",
     [](Disc& d) {
       d.pointCddaAt(d.dataSectors + 10);
       d.append(form1Sectors(d.dataSectors, 10, Bytes(2048, 0)));
       d.append(form1Sectors(d.dataSectors + 10, 2, patternBytes(2048, 4)));
       d.append(emptyForm1Sectors(d.dataSectors + 12, 30));
       d.cueWithTrackAt(d.dataSectors, "MODE2/2352");
     },
     binOf, kMove, 6000, Status::Ok, [](const Disc& d) { return "grows in place at LBA " + std::to_string(d.dataSectors + 10); },
     "CDDA.DA"},
    {"FileInsideTheLastTrackIsRefusedNamingIt",
     [](Disc& d) {
       d.pointCddaAt(d.dataSectors + 10);
       d.append(form1Sectors(d.dataSectors, 10, Bytes(2048, 0)));
       d.append(form1Sectors(d.dataSectors + 10, 32, patternBytes(2048, 4)));
       d.cueWithTrackAt(d.dataSectors, "MODE2/2352");
     },
     binOf, kMove, 6000, Status::NoRoom,
     [](const Disc& d) {
       return "/CDDA.DA lies in track 2 (MODE2/2352) of " + d.cue + ", from raw sector " + std::to_string(d.dataSectors) +
              "; a file there can grow only as the last thing in the last track of the file, and the track goes on after it "
              "(raw sector " + std::to_string(d.dataSectors + 12) + " holds data)";
     },
     "CDDA.DA"},
    {"ShiftWithoutCueSheet", [](Disc& d) { d.append(audioSectors(300)); }, binOf, kShift, 4000, Status::Other,
     [](const Disc&) { return cannotShift("no cue sheet describes it"); }},
    {"ShiftWithoutLaterTracks", [](Disc& d) { d.cueOfDataTrackOnly(); }, binOf, kShift, 4000, Status::Other,
     [](const Disc& d) { return cannotShift(d.cue + " places no track after the data track"); }},
    {"ShiftOfATrackInAFileOfItsOwn",
     [](Disc& d) { writeFile(d.dir / "track2.bin", audioSectors(300)); d.cueWithTrackFile("track2.bin"); }, binOf, kShift, 4000,
     Status::Other, [](const Disc& d) { return cannotShift("track 2 of " + d.cue + " lies in a file of its own"); }},
    {"ShiftOfADataTrack",
     [](Disc& d) { d.append(emptyForm1Sectors(d.dataSectors, 300)); d.cueWithTrackAt(d.dataSectors, "MODE2/2352"); }, binOf, kShift,
     4000, Status::Other, [](const Disc& d) { return cannotShift("track 2 of " + d.cue + " is MODE2/2352, not audio"); }},
    {"ShiftOfAPlainImage", [](Disc&) {}, isoOf, kShift, 4000, Status::Other, [](const Disc&) { return cannotShift("it is no raw image"); }},
    {"ShiftOfATrackPastTheEnd", [](Disc& d) { d.cueWithTrackAt(d.dataSectors + 10); }, binOf, kShift, 4000, Status::Damaged,
     [](const Disc& d) {
       return "track 2 of " + d.cue + " starts at raw sector " + std::to_string(d.dataSectors + 10) + ", past the end of the file";
     }},
};

// Where the plan puts the file, as its notes and edit say.
std::string whereItGoes(const Plan& plan, const std::string& file) {
  std::string where = "in place";
  for (const std::string& note : plan.notes) {
    const std::size_t at = note.find(" to LBA ");
    if (note.find("/" + file + " moves from LBA ") != std::string::npos && at != std::string::npos) {
      where = "moves to LBA " + note.substr(at + 8, note.find(' ', at + 8) - at - 8);
    }
    const std::size_t grows = note.find("/" + file + " grows in place at LBA ");
    if (grows != std::string::npos) where = note.substr(grows + file.size() + 2, note.find(' ', grows + file.size() + 24) - grows - file.size() - 2);
  }
  if (plan.edit.laterTracksFrom()) where += ", tracks from raw sector " + std::to_string(*plan.edit.laterTracksFrom()) + " move";
  return where;
}

class Room : public ::testing::TestWithParam<Row> {};

TEST_P(Room, IsWhatTheLayoutLeaves) {
  const Row& row = GetParam();
  Disc disc;
  row.layOut(disc);
  const std::string path = row.opened(disc);
  const std::string expected = row.expected(disc);
  try {
    const Image image = Image::open(ImageFiles::locate(path));
    const iso::FileSystem fs = iso::FileSystem::read(image);
    const PutFile file{row.file, Source::bytes(patternBytes(row.newSize, 9))};
    const Plan plan = planPuts(image, fs, {file}, row.choices);
    ASSERT_EQ(row.status, Status::Ok) << "planned: " << whereItGoes(plan, row.file);
    EXPECT_EQ(whereItGoes(plan, row.file), expected);
    // What the plan allows, the layout writes.
    const FileEdit fileEdit = image.toFile(plan.edit);
    EXPECT_GE(fileEdit.newLength, std::filesystem::file_size(path));
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.status(), row.status) << failure.what();
    EXPECT_EQ(failure.file(), row.namesCueSheet ? disc.cue : path);
    EXPECT_EQ(failure.reason(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(, Room, ::testing::ValuesIn(kRows), [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace repack::test
