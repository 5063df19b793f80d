// Growth on discs laid out as they are pressed. A PlayStation data track
// whose Form 1 files and Form 2 (XA, STR) files interleave ends in the
// 150 empty Form 2 sectors of its postgap, with audio tracks after it, in
// one .bin or one per track: a file that must move goes after the postgap,
// which stays byte for byte, and the audio moves later (--shift-tracks) or
// stays in its own files. A Video CD's MPEG file at the end of its .bin
// grows there. bchunk, cd-info and vcd-info read the results, every
// sector the put wrote passes the EDC/ECC check, and a crash at any point
// of a growth past the postgap leaves the .bin and the .cue as they were
// or as the finished put leaves them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <map>

#include "disc_fixtures.h"
#include "sector/cdsector.h"
#include "support.h"

namespace repack::test {
namespace {

constexpr std::uint64_t kRaw = cd::kRawSectorSize;
constexpr std::uint64_t kXa = cd::kXaSectorSize;
constexpr std::uint64_t kPostgap = 150;
constexpr std::uint64_t kTrack2Sectors = 300;  // 150 of them its pregap (INDEX 00)
constexpr std::uint64_t kTrack3Sectors = 200;
constexpr std::uint64_t kMovieSectors = 48;
constexpr std::uint64_t kVoiceSectors = 32;

std::string msf(std::uint64_t frames) {
  char text[9];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(frames / 4500), unsigned(frames / 75 % 60), unsigned(frames % 75));
  return text;
}

// The bytes of raw Mode 2 sectors after their headers.
Bytes xaOf(const Bytes& image, std::uint64_t lba, std::uint64_t count) {
  Bytes xa;
  for (std::uint64_t i = lba; i < lba + count; ++i) {
    xa.insert(xa.end(), image.begin() + static_cast<std::ptrdiff_t>(i * kRaw + cd::kSubheaderAt),
              image.begin() + static_cast<std::ptrdiff_t>((i + 1) * kRaw));
  }
  return xa;
}

// The user data of a raw Mode 2 Form 1 track, as a plain image for isoinfo.
void writePlain(const Bytes& track, const std::string& path) {
  Bytes plain;
  for (std::size_t at = 0; at + kRaw <= track.size(); at += kRaw) {
    plain.insert(plain.end(), track.begin() + static_cast<std::ptrdiff_t>(at + cd::kMode2DataAt),
                 track.begin() + static_cast<std::ptrdiff_t>(at + cd::kMode2DataAt + 2048));
  }
  writeFile(path, plain);
}

// A PlayStation disc: genisoimage with XA records, made raw Mode 2, the
// sectors of MOVIE.STR (Form 1 video, Form 2 audio) and VOICE.XA (Form 2)
// written as a mastering tool writes them between the Form 1 files, then
// the data track's Form 2 postgap and two audio tracks.
struct PressedDisc {
  TempDir dir;
  std::string bin = dir / "game.bin";
  std::string cue = dir / "game.cue";
  bool perTrack;
  std::uint64_t dataSectors = 0;  // the volume, without the postgap
  std::uint64_t movie = 0, voice = 0, script = 0;
  Bytes track2 = patternBytes(kTrack2Sectors * kRaw, 21);
  Bytes track3 = patternBytes(kTrack3Sectors * kRaw, 22);

  explicit PressedDisc(bool perTrackFiles) : perTrack(perTrackFiles) {
    makeTree(dir / "tree", {{"BOOT.BIN", patternBytes(6000, 1)},
                            {"MOVIE.STR", Bytes(kMovieSectors * 2048)},
                            {"SCRIPT.BIN", patternBytes(3000, 2)},
                            {"VOICE.XA", Bytes(kVoiceSectors * 2048)}});
    const std::string iso = dir / "game.iso";
    genisoimage(iso, dir / "tree", {"-XA"});
    fixtures::isoToRaw(iso, bin, dir / "data.cue", cd::SectorMode::Mode2Form1);
    std::filesystem::remove(dir / "data.cue");
    movie = lbaOf(iso, "MOVIE.STR;1");
    voice = lbaOf(iso, "VOICE.XA;1");
    script = lbaOf(iso, "SCRIPT.BIN;1");
    Bytes image = readFile(bin);
    dataSectors = image.size() / kRaw;
    writeXa(image, movie, fixtures::movieSectors(kMovieSectors, 100));
    writeXa(image, voice, fixtures::voiceSectors(kVoiceSectors, 200));
    const Bytes postgap = fixtures::emptyForm2Sectors(dataSectors, kPostgap);
    image.insert(image.end(), postgap.begin(), postgap.end());
    if (perTrack) {
      writeFile(dir / "track02.bin", track2);
      writeFile(dir / "track03.bin", track3);
    } else {
      image.insert(image.end(), track2.begin(), track2.end());
      image.insert(image.end(), track3.begin(), track3.end());
    }
    writeFile(bin, image);
    writeFile(cue, cueSheet(dataSectors + kPostgap));
  }

  // Its cue sheet, the audio starting at raw sector `audio` of game.bin.
  std::string cueSheet(std::uint64_t audio) const {
    const std::string data = "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    if (perTrack) {
      return data + "FILE \"track02.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n" +
             "FILE \"track03.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n";
    }
    return data + "  TRACK 02 AUDIO\n    INDEX 00 " + msf(audio) + "\n    INDEX 01 " + msf(audio + 150) +
           "\n  TRACK 03 AUDIO\n    INDEX 01 " + msf(audio + kTrack2Sectors) + "\n";
  }

  static void writeXa(Bytes& image, std::uint64_t lba, const Bytes& xa) {
    for (std::uint64_t i = 0; i < xa.size() / kXa; ++i) {
      const cd::RawSector sector = cd::encodeXaSector(static_cast<std::uint32_t>(lba + i), xa.data() + i * kXa);
      std::copy(sector.begin(), sector.end(), image.begin() + static_cast<std::ptrdiff_t>((lba + i) * kRaw));
    }
  }

  std::vector<std::string> grow(std::vector<std::string> options = {}) const {
    writeFile(dir / "host.dat", patternBytes(30000, 9));
    if (!perTrack) options.push_back("--shift-tracks");
    std::vector<std::string> argv{"put"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {bin, "SCRIPT.BIN", dir / "host.dat"});
    return argv;
  }
};

std::vector<std::string> withTool(const std::string& program, std::vector<std::string> argv) {
  argv.insert(argv.begin(), program);
  return argv;
}

class PressedLayout : public ::testing::TestWithParam<bool> {};

// SCRIPT.BIN grows past what it owns: it moves after the postgap, the
// audio after the data track moves later by the growth (one .bin) or keeps
// its files (per track), and nothing else changes.
TEST_P(PressedLayout, AMovedFileGoesAfterTheForm2Postgap) {
  PressedDisc disc(GetParam());
  const Bytes before = readFile(disc.bin);
  const std::uint64_t dataEnd = disc.dataSectors + kPostgap;
  const RunResult put = run(withTool(tool(), disc.grow()));
  ASSERT_EQ(put.status, 0) << put.out;
  EXPECT_NE(put.out.find(disc.bin + ": /SCRIPT.BIN moves from LBA " + std::to_string(disc.script) + " to LBA " +
                         std::to_string(dataEnd) + " because "),
            std::string::npos)
      << put.out;
  const Bytes after = readFile(disc.bin);
  const std::uint64_t grown = 15 + 150;  // its sectors and the tail padding
  ASSERT_EQ(after.size(), before.size() + grown * kRaw);

  // The postgap, the XA files and every sector up to the postgap's end but
  // those of the records stay; every sector written passes the check.
  EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(disc.dataSectors * kRaw),
                         before.begin() + static_cast<std::ptrdiff_t>(dataEnd * kRaw),
                         after.begin() + static_cast<std::ptrdiff_t>(disc.dataSectors * kRaw)));
  EXPECT_EQ(xaOf(after, disc.movie, kMovieSectors), fixtures::movieSectors(kMovieSectors, 100));
  EXPECT_EQ(xaOf(after, disc.voice, kVoiceSectors), fixtures::voiceSectors(kVoiceSectors, 200));
  const Bytes dataTrackBefore(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(dataEnd * kRaw));
  const Bytes dataTrackAfter(after.begin(), after.begin() + static_cast<std::ptrdiff_t>((dataEnd + grown) * kRaw));
  for (const auto& [first, end] : fixtures::changedSectors(dataTrackBefore, dataTrackAfter)) {
    EXPECT_TRUE(end <= disc.dataSectors || first >= dataEnd) << "raw sectors " << first << " to " << end;
    fixtures::expectSectorsIntact(after, first, end - first);
  }

  // bchunk cuts the data track as the (rewritten) cue sheet places it;
  // isoinfo finds the file's new data where its record says.
  std::string sheet = disc.cueSheet(dataEnd + grown);
  EXPECT_EQ(readFile(disc.cue), Bytes(sheet.begin(), sheet.end()));
  if (disc.perTrack) {
    EXPECT_TRUE(readFile(disc.dir / "track02.bin") == disc.track2);
    EXPECT_TRUE(readFile(disc.dir / "track03.bin") == disc.track3);
    sheet = "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    writeFile(disc.dir / "data.cue", sheet);
  } else {
    writeFile(disc.dir / "data.cue", sheet);
  }
  std::filesystem::create_directories(disc.dir / "split");
  runOk({"bchunk", "-r", disc.bin, disc.dir / "data.cue", disc.dir / "split/t"});
  writePlain(readFile(disc.dir / "split/t01.iso"), disc.dir / "data.iso");
  EXPECT_EQ(isoinfoExtract(disc.dir / "data.iso", "/SCRIPT.BIN;1", ""), patternBytes(30000, 9));
  EXPECT_EQ(lbaOf(disc.dir / "data.iso", "SCRIPT.BIN;1"), dataEnd);
  EXPECT_EQ(isoinfoExtract(disc.dir / "data.iso", "/BOOT.BIN;1", ""), patternBytes(6000, 1));
  if (!disc.perTrack) {
    // bchunk writes an audio track from its INDEX 01 on.
    EXPECT_TRUE(readFile(disc.dir / "split/t02.cdr") == Bytes(disc.track2.begin() + 150 * kRaw, disc.track2.end()));
    EXPECT_TRUE(readFile(disc.dir / "split/t03.cdr") == disc.track3);
    EXPECT_EQ(cdInfoTracks(disc.cue), (std::map<int, std::uint64_t>{{1, 0},
                                                                      {2, dataEnd + grown + 150},
                                                                      {3, dataEnd + grown + kTrack2Sectors}}));
  }
}

// Without a cue sheet nothing says the Form 2 sectors after the volume are
// the data track's: they may be a track, so nothing moves past them.
TEST_P(PressedLayout, WithoutACueSheetTheForm2PostgapStopsAMove) {
  PressedDisc disc(GetParam());
  std::filesystem::remove(disc.cue);
  const Bytes before = readFile(disc.bin);
  std::vector<std::string> argv = disc.grow();
  argv.erase(std::remove(argv.begin(), argv.end(), "--shift-tracks"), argv.end());
  const RunResult put = run(withTool(tool(), argv));
  EXPECT_EQ(put.status, 6) << put.out;
  EXPECT_EQ(lines(put.out).back(), "error: " + disc.bin + ": another track (raw sector " + std::to_string(disc.dataSectors) +
                                       " is Mode 2 Form 2 (audio or video)) follows the data track in the same file; the data "
                                       "track cannot grow without moving it, so nothing can be appended");
  EXPECT_TRUE(readFile(disc.bin) == before);
}

INSTANTIATE_TEST_SUITE_P(, PressedLayout, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "PerTrackFiles" : "OneBin"); });

// Kill points over the whole growth past the postgap, the audio moving
// later: each crash leaves, after the next command, the .bin and the .cue
// exactly as they were or exactly as the finished put leaves them.
TEST(PressedGrowth, ACrashAtAnyPointRestoresTheBinAndTheCue) {
  PressedDisc disc(false);
  const Bytes bin = readFile(disc.bin), cue = readFile(disc.cue);
  ASSERT_EQ(run(withTool(tool(), disc.grow())).status, 0);
  const Bytes doneBin = readFile(disc.bin), doneCue = readFile(disc.cue);
  // What the put writes: its journal (about the audio it moves), the image
  // and the cue sheet with its copy.
  const std::uint64_t total = 2 * doneBin.size() - bin.size() + 2 * cue.size() + 4 * kRaw * 165;
  int restored = 0, finished = 0;
  for (std::uint64_t point = 1; point < total; point += total / 13) {
    writeFile(disc.bin, bin);
    writeFile(disc.cue, cue);
    RunOptions crash;
    crash.environment = {{"REPACK_TEST_STOP_AFTER", std::to_string(point)}};
    run(withTool(killableTool(), disc.grow()), crash);
    const RunResult next = run({tool(), "ls", disc.bin});
    ASSERT_EQ(next.status, 0) << "killed after " << point << " bytes: " << next.out;
    const bool asBefore = readFile(disc.bin) == bin && readFile(disc.cue) == cue;
    const bool asAfter = readFile(disc.bin) == doneBin && readFile(disc.cue) == doneCue;
    EXPECT_TRUE(asBefore || asAfter) << "killed after " << point << " bytes";
    restored += asBefore;
    finished += asAfter;
  }
  EXPECT_GT(restored, 5);
  EXPECT_GT(finished, 0);
}

// A Video CD's MPEG file lies in the Form 2 track after the data track.
// Where that track ends the .bin and the file ends the track (its empty
// postgap after it), the file grows there and the postgap follows it; the
// volume and the other track stay. vcd-info and cd-info read the result.
TEST(VideoCdTrack, ItsLastMpegFileGrowsAtTheEndOfTheBin) {
  TempDir dir;
  const std::string bin = fixtures::buildVideoCd(dir.path());
  const std::string cue = dir / "videocd.cue";
  const std::string file = "MPEGAV/AVSEQ01.DAT";
  ASSERT_EQ(run({tool(), "get", "--raw", bin, file, dir / "old.raw"}).status, 0);
  const Bytes old = readFile(dir / "old.raw");
  const std::uint64_t oldSectors = old.size() / kXa;
  // 15 more video sectors before the last, which marks the file's end.
  Bytes grown(old.begin(), old.end() - static_cast<std::ptrdiff_t>(kXa));
  for (int i = 0; i < 15; ++i) grown.insert(grown.end(), old.end() - static_cast<std::ptrdiff_t>(2 * kXa), old.end() - static_cast<std::ptrdiff_t>(kXa));
  grown.insert(grown.end(), old.end() - static_cast<std::ptrdiff_t>(kXa), old.end());
  writeFile(dir / "new.raw", grown);
  const Bytes before = readFile(bin);
  const std::uint64_t first = 450, sectors = before.size() / kRaw;
  const std::map<int, std::uint64_t> tracks = cdInfoTracks(cue);

  const RunResult put = run({tool(), "put", "--raw", bin, file, dir / "new.raw"});
  ASSERT_EQ(put.status, 0) << put.out;
  EXPECT_EQ(lines(put.out).front(), bin + ": /" + file + " grows in place at LBA 450 from " + std::to_string(oldSectors) + " to " +
                                        std::to_string(oldSectors + 15) + " sectors at the end of track 2, which ends the file; "
                                        "the file grows to " + std::to_string(sectors + 15) + " sectors");
  const Bytes after = readFile(bin);
  ASSERT_EQ(after.size(), before.size() + 15 * kRaw);
  // Before the file only the sector of its record changes.
  const auto changed = fixtures::changedSectors(before, after);
  ASSERT_FALSE(changed.empty());
  EXPECT_EQ(changed.front().second, changed.front().first + 1);
  for (auto range = changed.begin() + 1; range != changed.end(); ++range) EXPECT_GE(range->first, first);
  EXPECT_EQ(xaOf(after, first, oldSectors + 15), fixtures::completed(grown));
  const std::uint64_t postgap = first + oldSectors + 15;
  EXPECT_EQ(xaOf(after, postgap, 150), xaOf(before, first + oldSectors, 150)) << "the track's postgap, as vcdimager wrote it";
  for (const auto& [from, end] : changed) fixtures::expectSectorsIntact(after, from, end - from);

  // bchunk cuts track 2 from INDEX 01 on: the file's sectors and the postgap.
  runOk({"bchunk", "-r", bin, cue, dir / "t"});
  EXPECT_EQ(readFile(dir / "t02.iso").size(), (oldSectors + 15 + 150) * kRaw);
  EXPECT_EQ(cdInfoTracks(cue), tracks);
  char leadOut[32];
  std::snprintf(leadOut, sizeof leadOut, "%06u leadout", unsigned(sectors + 15));
  EXPECT_NE(runOk({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", cue}).find(leadOut), std::string::npos);
  const std::string info = runOk({"vcd-info", "--no-banner", "--cue-file", cue});
  EXPECT_NE(info.find("[LSN    450]    " + std::to_string((oldSectors + 15) * 2324)), std::string::npos) << info;
  EXPECT_EQ(runOk({tool(), "get", "--raw", bin, file, dir / "back.raw"}), bin + ": wrote " + file + " to " + dir / "back.raw" + " (" +
                                                                              std::to_string(oldSectors + 15) + " raw sectors, " +
                                                                              std::to_string(grown.size()) + " bytes)\n");
}

// Another track after the file's own in the .bin: it cannot grow, and the
// refusal says which track it lies in.
TEST(VideoCdTrack, AnMpegFileFollowedByAnotherTrackIsRefusedNamingItsTrack) {
  TempDir dir;
  const std::string bin = fixtures::buildVideoCd(dir.path(), "", "", 2);
  const std::string cue = dir / "videocd.cue";
  ASSERT_EQ(run({tool(), "get", "--raw", bin, "MPEGAV/AVSEQ01.DAT", dir / "old.raw"}).status, 0);
  Bytes grown = readFile(dir / "old.raw");
  grown.insert(grown.end(), grown.begin(), grown.begin() + static_cast<std::ptrdiff_t>(10 * kXa));
  writeFile(dir / "new.raw", grown);
  const Bytes before = readFile(bin);
  const RunResult put = run({tool(), "put", "--raw", bin, "MPEGAV/AVSEQ01.DAT", dir / "new.raw"});
  EXPECT_EQ(put.status, 6) << put.out;
  EXPECT_EQ(lines(put.out).back(), "error: " + bin + ": /MPEGAV/AVSEQ01.DAT lies in track 2 (MODE2/2352) of " + cue +
                                       ", from raw sector 300; a file there can grow only as the last thing in the last track "
                                       "of the file, and track 3 follows it in the same file");
  EXPECT_TRUE(readFile(bin) == before);
}

}  // namespace
}  // namespace repack::test
