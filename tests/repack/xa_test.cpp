// Files of raw Mode 2 sectors (CD-ROM XA audio, interleaved STR video) as
// PlayStation discs keep them: get --raw, put --raw, extract --raw and the
// form2 column of ls, through the tool itself, on discs whose sectors our
// sector coder wrote and on a Video CD that vcdimager wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "base/bytes.h"
#include "disc_fixtures.h"
#include "sector/cdsector.h"
#include "support.h"

namespace repack::test {
namespace {

using fixtures::changedSectors;
using fixtures::completed;
using fixtures::expectSectorsIntact;
using fixtures::movieSectors;
using fixtures::voiceSectors;

constexpr std::uint64_t kRaw = cd::kRawSectorSize;
constexpr std::uint64_t kXa = cd::kXaSectorSize;
constexpr std::uint64_t kMovieSectors = 48;
constexpr std::uint64_t kVoiceSectors = 32;

// Where isoinfo says a file of the root starts.
std::uint64_t isoinfoLba(const std::string& iso, const std::string& name) {
  for (const std::string& line : lines(runOk({"isoinfo", "-l", "-i", iso}))) {
    if (line.size() > name.size() + 3 && line.compare(line.size() - name.size() - 3, name.size() + 3, name + ";1 ") == 0) {
      return std::stoull(line.substr(line.find('[') + 1));
    }
  }
  ADD_FAILURE() << "isoinfo does not list " << name;
  return 0;
}

// The XA attributes a PlayStation mastering tool records: read and execute
// for all, and the forms of the file's sectors.
constexpr std::uint16_t kDataAttributes = 0x0D55;   // Form 1
constexpr std::uint16_t kMovieAttributes = 0x3D55;  // Form 1 and 2, interleaved
constexpr std::uint16_t kVoiceAttributes = 0x3555;  // Form 2, interleaved

// Sets the XA attributes of the records of a root file of a genisoimage -XA
// image: the XA record follows the name and, after a name of even length,
// its padding byte.
void setXaAttributes(const std::string& iso, const std::string& name, std::uint16_t attributes) {
  Bytes image = readFile(iso);
  const std::string identifier = name + ";1";
  const std::vector<std::uint64_t> places = findAll(image, identifier);
  ASSERT_FALSE(places.empty()) << name;
  for (std::uint64_t at : places) {
    const std::uint64_t xa = at + identifier.size() + (identifier.size() % 2 == 0 ? 1 : 0);
    ASSERT_EQ(std::string(image.begin() + static_cast<std::ptrdiff_t>(xa + 6), image.begin() + static_cast<std::ptrdiff_t>(xa + 8)), "XA");
    image[xa + 4] = static_cast<std::uint8_t>(attributes >> 8);
    image[xa + 5] = static_cast<std::uint8_t>(attributes);
  }
  writeFile(iso, image);
}

// A PlayStation-like disc: genisoimage with XA records, the attributes of
// the audio and video files set as a mastering tool sets them, made raw
// Mode 2, then the sectors of MOVIE.STR and VOICE.XA rewritten as such a
// tool would write them. SCRIPT.BIN follows MOVIE.STR; VOICE.XA ends the
// image. Without XA records, only the sectors tell the forms.
struct PsxDisc {
  TempDir dir;
  std::string iso = dir / "disc.iso";
  std::string bin = dir / "disc.bin";
  std::string cue = dir / "disc.cue";
  std::uint64_t movie = 0, script = 0, voice = 0;

  explicit PsxDisc(bool xaRecords = true) {
    makeTree(dir / "tree", {{"MOVIE.STR", Bytes(kMovieSectors * 2048)},
                            {"SCRIPT.BIN", patternBytes(3000, 5)},
                            {"VOICE.XA", Bytes(kVoiceSectors * 2048)}});
    genisoimage(iso, dir / "tree", xaRecords ? std::vector<std::string>{"-XA"} : std::vector<std::string>{});
    if (xaRecords) {
      setXaAttributes(iso, "MOVIE.STR", kMovieAttributes);
      setXaAttributes(iso, "VOICE.XA", kVoiceAttributes);
    }
    fixtures::isoToRaw(iso, bin, cue, cd::SectorMode::Mode2Form1);
    movie = isoinfoLba(iso, "MOVIE.STR");
    script = isoinfoLba(iso, "SCRIPT.BIN");
    voice = isoinfoLba(iso, "VOICE.XA");
    Bytes image = readFile(bin);
    writeSectors(image, movie, movieSectors(kMovieSectors, 100));
    writeSectors(image, voice, voiceSectors(kVoiceSectors, 200));
    writeFile(bin, image);
  }

  static void writeSectors(Bytes& image, std::uint64_t lba, const Bytes& xa) {
    for (std::uint64_t i = 0; i < xa.size() / kXa; ++i) {
      const cd::RawSector sector = cd::encodeXaSector(static_cast<std::uint32_t>(lba + i), xa.data() + i * kXa);
      std::copy(sector.begin(), sector.end(), image.begin() + static_cast<std::ptrdiff_t>((lba + i) * kRaw));
    }
  }

  // Lays the disc out as it is pressed: the data track ends in a postgap of
  // 150 empty Form 2 sectors (subheader 00 00 20 00, zero data), and an
  // audio track (its 150-sector pregap, then 150 sectors) follows, in the
  // same .bin or in a file of its own.
  void press(bool audioInTheSameBin) {
    Bytes image = readFile(bin);
    const std::uint64_t dataEnd = image.size() / kRaw;
    Bytes postgap;
    for (int i = 0; i < 150; ++i) {
      Bytes sector(kXa, 0);
      sector[2] = sector[6] = cd::kSubmodeForm2;
      postgap.insert(postgap.end(), sector.begin(), sector.end());
    }
    writeSectorsAt(image, dataEnd, postgap);
    const Bytes audio = patternBytes(300 * kRaw, 17);
    const std::uint64_t audioAt = dataEnd + 150;
    std::string sheet = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    if (audioInTheSameBin) {
      image.insert(image.end(), audio.begin(), audio.end());
      sheet += "  TRACK 02 AUDIO\n    INDEX 00 " + msf(audioAt) + "\n    INDEX 01 " + msf(audioAt + 150) + "\n";
    } else {
      writeFile(dir / "track2.bin", audio);
      sheet += "FILE \"track2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n";
    }
    writeFile(bin, image);
    writeFile(cue, sheet);
  }

  static std::string msf(std::uint64_t frames) {
    char text[9];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(frames / 4500), unsigned(frames / 75 % 60), unsigned(frames % 75));
    return text;
  }

  static void writeSectorsAt(Bytes& image, std::uint64_t lba, const Bytes& xa) {
    image.resize(std::max<std::size_t>(image.size(), (lba + xa.size() / kXa) * kRaw));
    writeSectors(image, lba, xa);
  }

  // The sectors of the .bin after their headers.
  Bytes xaAt(std::uint64_t lba, std::uint64_t count) const { return xaIn(readFile(bin), lba, count); }
  static Bytes xaIn(const Bytes& image, std::uint64_t lba, std::uint64_t count) {
    Bytes out;
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto at = image.begin() + static_cast<std::ptrdiff_t>((lba + i) * kRaw + cd::kSubheaderAt);
      out.insert(out.end(), at, at + static_cast<std::ptrdiff_t>(kXa));
    }
    return out;
  }

  RunResult putRaw(const std::string& path, const Bytes& sectors, std::vector<std::string> options = {}) const {
    writeFile(dir / "in.xa", sectors);
    std::vector<std::string> argv{tool(), "put", "--raw"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {bin, path, dir / "in.xa"});
    return run(argv);
  }
};

// ls -R as name -> the fields after it.
std::map<std::string, std::vector<std::string>> listing(const std::string& image) {
  std::map<std::string, std::vector<std::string>> entries;
  for (const std::string& line : lines(runOk({tool(), "ls", "-R", image}))) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    entries[fields.front()] = std::vector<std::string>(fields.begin() + 1, fields.end());
  }
  return entries;
}


TEST(RawGet, WritesEverySectorOfAnInterleavedFileAndOnlyWithRaw) {
  PsxDisc disc;
  const RunResult got = run({tool(), "get", "--raw", disc.bin, "MOVIE.STR", disc.dir / "movie.str"});
  ASSERT_EQ(got.status, 0) << got.out;
  EXPECT_EQ(got.out, disc.bin + ": wrote MOVIE.STR to " + disc.dir / "movie.str" + " (48 raw sectors, 112128 bytes)\n");
  EXPECT_EQ(readFile(disc.dir / "movie.str"), disc.xaAt(disc.movie, kMovieSectors));
  EXPECT_EQ(readFile(disc.dir / "movie.str"), completed(movieSectors(kMovieSectors, 100)));

  const RunResult refused = run({tool(), "get", disc.bin, "MOVIE.STR", disc.dir / "plain"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(lines(refused.out).size(), 1u) << refused.out;
  EXPECT_NE(refused.out.find("is Mode 2 Form 2 (audio or video), not file system data; get --raw copies its 2336-byte raw sectors"),
            std::string::npos)
      << refused.out;
  EXPECT_FALSE(exists(disc.dir / "plain"));

  // A file of Form 1 sectors comes out whole too, and as data without --raw.
  ASSERT_EQ(run({tool(), "get", "--raw", disc.bin, "SCRIPT.BIN", disc.dir / "script.raw"}).status, 0);
  EXPECT_EQ(readFile(disc.dir / "script.raw"), disc.xaAt(disc.script, 2));
}

// bchunk writes a Mode 2 track's sectors whole (-r) or cut to their first
// 2336 bytes (-p, PSX mode: sync and header kept, the last 16 bytes cut):
// the sectors of a file as bchunk gives them, each after its header.
Bytes bchunkSectors(const PsxDisc& disc, const std::string& mode, std::uint64_t lba, std::uint64_t count) {
  std::filesystem::remove(disc.dir / "track01.iso");
  runOk({"bchunk", mode, disc.bin, disc.cue, disc.dir / "track"});
  const Bytes track = readFile(disc.dir / "track01.iso");
  const std::uint64_t size = mode == "-r" ? kRaw : kXa;
  Bytes out;
  for (std::uint64_t i = lba; i < lba + count && (i + 1) * size <= track.size(); ++i) {
    out.insert(out.end(), track.begin() + static_cast<std::ptrdiff_t>(i * size + cd::kSubheaderAt),
               track.begin() + static_cast<std::ptrdiff_t>((i + 1) * size));
  }
  return out;
}

// The same of what get --raw wrote: -p cuts each sector 16 bytes short.
Bytes cutShort(const Bytes& xa) {
  Bytes out;
  for (std::size_t at = 0; at < xa.size(); at += kXa) out.insert(out.end(), xa.begin() + at, xa.begin() + at + kXa - 16);
  return out;
}

TEST(RawGet, AgreesWithBchunk) {
  PsxDisc disc;
  ASSERT_EQ(run({tool(), "get", "--raw", disc.bin, "VOICE.XA", disc.dir / "voice.xa"}).status, 0);
  const Bytes got = readFile(disc.dir / "voice.xa");
  EXPECT_TRUE(bchunkSectors(disc, "-r", disc.voice, kVoiceSectors) == got);
  EXPECT_TRUE(bchunkSectors(disc, "-p", disc.voice, kVoiceSectors) == cutShort(got));
}

struct RawPutCase {
  const char* name;
  const char* path;
  std::function<Bytes(const PsxDisc&)> sectors;
  bool moves;
};

class RawPutCases : public ::testing::TestWithParam<RawPutCase> {};

// Every raw put: the records give the file its sectors times 2048 bytes,
// get --raw gives back the sectors as written, every sector the put wrote
// is whole, nothing outside the file's sectors, its records, the volume's
// size and the appended sectors changes, and isoinfo agrees.
TEST_P(RawPutCases, WritesTheSectorsAndNothingElse) {
  PsxDisc disc;
  const Bytes before = readFile(disc.bin);
  const Bytes sectors = GetParam().sectors(disc);
  const std::uint64_t count = sectors.size() / kXa;
  const std::uint64_t lbaBefore = std::string(GetParam().path) == "MOVIE.STR" ? disc.movie : disc.voice;
  const std::uint64_t owned = std::string(GetParam().path) == "MOVIE.STR" ? kMovieSectors : kVoiceSectors;
  const RunResult put = disc.putRaw(GetParam().path, sectors);
  ASSERT_EQ(put.status, 0) << put.out;
  const Bytes after = readFile(disc.bin);

  const std::vector<std::string> entry = listing(disc.bin).at("/" + std::string(GetParam().path));
  const std::uint64_t lba = std::stoull(entry[0]);
  EXPECT_EQ(entry[1], std::to_string(count * 2048));
  EXPECT_EQ(lba != lbaBefore, GetParam().moves);
  ASSERT_EQ(run({tool(), "get", "--raw", disc.bin, GetParam().path, disc.dir / "back"}).status, 0);
  Bytes expected = completed(sectors);
  // The end marks follow the file's last sector.
  expected[(count - 1) * kXa + 2] |= cd::kSubmodeFileEnd;
  expected[(count - 1) * kXa + 6] |= cd::kSubmodeFileEnd;
  expected = completed(expected);
  const Bytes back = readFile(disc.dir / "back");
  EXPECT_TRUE(back == expected);
  expectSectorsIntact(after, lba, GetParam().moves ? count : std::max(count, owned));

  const std::uint64_t written = GetParam().moves || count > owned ? count : owned;
  for (const auto& [first, end] : changedSectors(before, after)) {
    for (std::uint64_t sector = first; sector < end; ++sector) {
      const bool inFile = sector >= lba && sector < lba + written;
      const bool appended = sector >= before.size() / kRaw;
      const bool structures = sector < 24;  // descriptors and the root directory
      EXPECT_TRUE(inFile || appended || structures) << "sector " << sector;
    }
  }
  if (count < owned) {
    // The rest of the allocation: empty Form 2 sectors with the numbers of
    // the sectors they replace, the end marks on none of them.
    for (std::uint64_t i = count; i < owned; ++i) {
      const std::uint8_t* sector = after.data() + (lba + i) * kRaw;
      const std::uint8_t* old = before.data() + (lba + i) * kRaw;
      EXPECT_EQ(sector[16], old[16]) << i;
      EXPECT_EQ(sector[17], old[17]) << i;
      EXPECT_EQ(sector[18], cd::kSubmodeForm2) << i;
      EXPECT_TRUE(std::all_of(sector + 24, sector + cd::kForm2EdcAt, [](std::uint8_t b) { return b == 0; })) << i;
    }
  }

  // bchunk cuts the data track to 2048-byte sectors, where isoinfo finds
  // the file's new place and size, and gives its sectors whole too.
  runOk({"bchunk", disc.bin, disc.cue, disc.dir / "data"});
  EXPECT_EQ(isoinfoLba(disc.dir / "data01.iso", GetParam().path), lba);
  EXPECT_NE(runOk({"isoinfo", "-l", "-i", disc.dir / "data01.iso"}).find(" " + std::to_string(count * 2048) + " "),
            std::string::npos);
  EXPECT_TRUE(bchunkSectors(disc, "-r", lba, count) == back);
  EXPECT_TRUE(bchunkSectors(disc, "-p", lba, count) == cutShort(back));
}

INSTANTIATE_TEST_SUITE_P(
    , RawPutCases,
    ::testing::Values(
        RawPutCase{"UnchangedSTRGivesTheOriginalBin", "MOVIE.STR",
                   [](const PsxDisc& disc) { return disc.xaAt(disc.movie, kMovieSectors); }, false},
        RawPutCase{"ChangedXAOfTheSameSize", "VOICE.XA", [](const PsxDisc&) { return voiceSectors(kVoiceSectors, 300); }, false},
        RawPutCase{"ShorterSTR", "MOVIE.STR", [](const PsxDisc&) { return movieSectors(30, 400); }, false},
        RawPutCase{"ShorterXA", "VOICE.XA", [](const PsxDisc&) { return voiceSectors(kVoiceSectors - 7, 500); }, false},
        RawPutCase{"LongerSTRMoves", "MOVIE.STR", [](const PsxDisc&) { return movieSectors(kMovieSectors + 20, 600); }, true},
        RawPutCase{"LongerXAGrowsInPlace", "VOICE.XA", [](const PsxDisc&) { return voiceSectors(kVoiceSectors + 9, 700); },
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RawPut, AnUnchangedRoundTripGivesTheOriginalBinByteForByte) {
  PsxDisc disc;
  const Bytes before = readFile(disc.bin);
  for (const std::string name : {"MOVIE.STR", "VOICE.XA"}) {
    const std::string out = disc.dir / (name + ".raw");
    ASSERT_EQ(run({tool(), "get", "--raw", disc.bin, name, out}).status, 0);
    const RunResult put = run({tool(), "put", "--raw", disc.bin, name, out});
    ASSERT_EQ(put.status, 0) << put.out;
    EXPECT_TRUE(readFile(disc.bin) == before) << name;
  }
}

TEST(RawPut, KeepsTheXaRecordOfTheFile) {
  PsxDisc disc;
  const Bytes before = readFile(disc.iso);
  ASSERT_EQ(disc.putRaw("MOVIE.STR", movieSectors(kMovieSectors + 20, 800)).status, 0);
  // The directory record's XA system use field ("XA" after 6 bytes) is the
  // same as before: only the extent and the data length changed.
  const Bytes image = readFile(disc.bin);
  const Bytes name{'M', 'O', 'V', 'I', 'E', '.', 'S', 'T', 'R', ';', '1'};
  const std::vector<std::uint64_t> wasAt = findAll(before, name);
  ASSERT_FALSE(wasAt.empty());
  for (std::uint64_t at : wasAt) {
    const std::uint64_t sector = at / 2048, inSector = at % 2048;
    const auto record = image.begin() + static_cast<std::ptrdiff_t>(sector * kRaw + 24 + inSector);
    const auto old = before.begin() + static_cast<std::ptrdiff_t>(at);
    ASSERT_EQ(std::string(old + 11 + 6, old + 11 + 8), "XA") << "genisoimage -XA wrote no XA record";
    EXPECT_TRUE(std::equal(old, old + 11 + 14, record)) << "name and XA record at byte " << at;
  }
}

TEST(RawPut, DryRunSaysWhatItWouldWriteAndWritesNothing) {
  PsxDisc disc;
  const Bytes before = readFile(disc.bin);
  const RunResult dry = disc.putRaw("VOICE.XA", voiceSectors(20, 900), {"--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.out;
  const std::uint64_t first = disc.voice, last = first + 31;
  EXPECT_NE(dry.out.find(": would write raw sectors " + std::to_string(first) + " to " + std::to_string(last) +
                         " whole (bytes " + std::to_string(first * 2352) + " to " + std::to_string((last + 1) * 2352 - 1) +
                         "), each with its sync, header and the EDC (and ECC) of its form: raw sectors of /VOICE.XA, 20 "
                         "given and 12 empty Form 2 sectors after them\n"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find(": dry run, nothing written\n"), std::string::npos);
  EXPECT_TRUE(readFile(disc.bin) == before);
}

// A patch of a raw put, applied by xdelta3 to the image as it was, gives
// what the put itself writes.
TEST(RawPut, APatchGivesWhatThePutWrites) {
  PsxDisc disc;
  const Bytes before = readFile(disc.bin);
  writeFile(disc.dir / "in.xa", voiceSectors(kVoiceSectors - 5, 1100));
  const RunResult patched = run({tool(), "put", "--raw", "--patch", disc.dir / "voice.vcdiff", disc.bin, "VOICE.XA", disc.dir / "in.xa"});
  ASSERT_EQ(patched.status, 0) << patched.out;
  EXPECT_TRUE(readFile(disc.bin) == before);
  runOk({"xdelta3", "-d", "-s", disc.bin, disc.dir / "voice.vcdiff", disc.dir / "patched.bin"});
  ASSERT_EQ(run({tool(), "put", "--raw", disc.bin, "VOICE.XA", disc.dir / "in.xa"}).status, 0);
  EXPECT_TRUE(readFile(disc.dir / "patched.bin") == readFile(disc.bin));
}

TEST(RawPut, ACrashInTheMiddleRollsBackOnTheNextCommand) {
  PsxDisc disc;
  const Bytes before = readFile(disc.bin);
  writeFile(disc.dir / "in.xa", movieSectors(kMovieSectors, 1000));
  RunOptions crash;
  crash.environment = {{"REPACK_TEST_STOP_AFTER", std::to_string(kMovieSectors * kRaw + 40 * kRaw)}};
  const RunResult killed = run({killableTool(), "put", "--raw", disc.bin, "MOVIE.STR", disc.dir / "in.xa"}, crash);
  ASSERT_NE(killed.status, 0) << killed.out;
  ASSERT_FALSE(readFile(disc.bin) == before);
  const RunResult next = run({tool(), "ls", disc.bin});
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_NE(next.out.find("rolled back a put"), std::string::npos) << next.out;
  EXPECT_TRUE(readFile(disc.bin) == before);
}

struct RefusalCase {
  const char* name;
  std::function<std::string(PsxDisc&)> image;  // prepares and names the image
  std::vector<std::string> args;               // after the image: PATH and a host file name in the disc's folder
  Bytes host;
  int status;
  const char* line;
};

class RawRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RawRefusal, LeavesTheImageAsItWasAndSaysWhy) {
  PsxDisc disc;
  const std::string image = GetParam().image(disc);
  writeFile(disc.dir / "in.xa", GetParam().host);
  const Bytes before = readFile(image);
  std::vector<std::string> argv{tool(), "put", "--raw", image};
  for (const std::string& arg : GetParam().args) argv.push_back(arg == "IN" ? disc.dir / "in.xa" : arg);
  const RunResult result = run(argv);
  EXPECT_EQ(result.status, GetParam().status) << result.out;
  EXPECT_EQ(lines(result.out).size(), 1u) << result.out;
  EXPECT_NE(result.out.find(GetParam().line), std::string::npos) << result.out;
  EXPECT_TRUE(readFile(image) == before);
}

INSTANTIATE_TEST_SUITE_P(
    , RawRefusal,
    ::testing::Values(
        RefusalCase{"PlainIso", [](PsxDisc& disc) { return disc.iso; }, {"VOICE.XA", "IN"}, Bytes(kXa),
                    1, "--raw needs a raw Mode 2 image"},
        RefusalCase{"Mode1Bin",
                    [](PsxDisc& disc) {
                      fixtures::isoToRaw(disc.iso, disc.dir / "m1.bin", disc.dir / "m1.cue", cd::SectorMode::Mode1);
                      return disc.dir / "m1.bin";
                    },
                    {"VOICE.XA", "IN"}, Bytes(kXa), 1, "--raw needs a raw Mode 2 image"},
        RefusalCase{"PartSector", [](PsxDisc& disc) { return disc.bin; }, {"VOICE.XA", "IN"}, Bytes(kXa + 1), 5,
                    "holds 2337 bytes, not a whole number (at least one) of 2336-byte raw sectors"},
        RefusalCase{"NoSector", [](PsxDisc& disc) { return disc.bin; }, {"VOICE.XA", "IN"}, Bytes(), 5,
                    "holds 0 bytes, not a whole number"},
        RefusalCase{"NoRelocate", [](PsxDisc& disc) { return disc.bin; }, {"--no-relocate", "MOVIE.STR", "IN"},
                    movieSectors(kMovieSectors + 1, 3), 6, "--no-relocate forbids moving it"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RawPut, WithoutRawAFileOfForm2SectorsIsRefusedNamingTheOption) {
  PsxDisc disc;
  const Bytes before = readFile(disc.bin);
  writeFile(disc.dir / "in.bin", patternBytes(5000, 1));
  const RunResult result = run({tool(), "put", disc.bin, "VOICE.XA", disc.dir / "in.bin"});
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_EQ(lines(result.out).size(), 1u) << result.out;
  EXPECT_NE(result.out.find("VOICE.XA is a file of Mode 2 Form 2 (audio or video) sectors, which have no 2048-byte form; "
                            "put --raw writes such a file from its 2336-byte raw sectors, and " + disc.dir / "in.bin" +
                            " holds 5000 bytes, not a whole number (at least one) of 2336-byte raw sectors\n"),
            std::string::npos)
      << result.out;
  EXPECT_TRUE(readFile(disc.bin) == before);
}

TEST(RawList, MarksFilesWithForm2SectorsInAFifthColumn) {
  PsxDisc disc;
  const auto entries = listing(disc.bin);
  EXPECT_EQ(entries.at("/MOVIE.STR"), (std::vector<std::string>{std::to_string(disc.movie), "98304", "48", "form2"}));
  EXPECT_EQ(entries.at("/VOICE.XA").back(), "form2");
  EXPECT_EQ(entries.at("/SCRIPT.BIN").back(), "");
  // A plain image has five columns too, never marked.
  for (const auto& [name, fields] : listing(disc.iso)) EXPECT_EQ(fields, (std::vector<std::string>{fields[0], fields[1], fields[2], ""})) << name;
  const RunResult top = run({tool(), "ls", disc.bin});
  EXPECT_NE(top.out.find("MOVIE.STR\t" + std::to_string(disc.movie) + "\t98304\t48\tform2\n"), std::string::npos) << top.out;
}

TEST(RawExtract, WritesFilesWithForm2SectorsAsRawSectorsAndTheRestAsData) {
  PsxDisc disc;
  const RunResult result = run({tool(), "extract", "--raw", disc.bin, disc.dir / "out"});
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(readFile(disc.dir / "out/MOVIE.STR"), disc.xaAt(disc.movie, kMovieSectors));
  EXPECT_EQ(readFile(disc.dir / "out/VOICE.XA"), disc.xaAt(disc.voice, kVoiceSectors));
  EXPECT_EQ(readFile(disc.dir / "out/SCRIPT.BIN"), patternBytes(3000, 5));

  const RunResult plain = run({tool(), "extract", disc.bin, disc.dir / "plain"});
  EXPECT_EQ(plain.status, 9) << plain.out;
  EXPECT_NE(plain.out.find("; extract --raw writes such files as raw sectors\n"), std::string::npos) << plain.out;
}

// Sectors whose two subheader copies differ are written as given, with a
// line that warns of them.
TEST(RawPut, SectorsWithDifferingSubheaderCopiesAreWrittenAsGivenWithAWarning) {
  PsxDisc disc;
  Bytes voice = voiceSectors(kVoiceSectors, 1400);
  for (std::uint64_t sector : {3, 9}) voice[sector * kXa + 4 + 1] ^= 0x01;  // the second copy's channel
  const RunResult put = disc.putRaw("VOICE.XA", voice);
  ASSERT_EQ(put.status, 0) << put.out;
  EXPECT_EQ(lines(put.out).front(), "warning: " + disc.bin + ": 2 of the 32 raw sectors of " + disc.dir / "in.xa" +
                                        " (the first is sector 3) carry two subheader copies that differ; they are written "
                                        "as given, the first copy deciding each sector's form");
  const Bytes stored = disc.xaAt(disc.voice, kVoiceSectors);
  for (std::uint64_t sector : {3, 9}) {
    EXPECT_TRUE(std::equal(voice.begin() + static_cast<std::ptrdiff_t>(sector * kXa),
                           voice.begin() + static_cast<std::ptrdiff_t>(sector * kXa + 8),
                           stored.begin() + static_cast<std::ptrdiff_t>(sector * kXa)))
        << sector;
  }
  expectSectorsIntact(readFile(disc.bin), disc.voice, kVoiceSectors);
}

// Whether the disc records XA attributes (then they decide) or not (then
// the sectors do), the files of Form 2 sectors are the same to ls -R,
// extract --raw and put: the round trip of extract --raw, edit, put --tree
// writes only the edits.
struct PressedCase {
  const char* name;
  bool xaRecords;
  std::optional<bool> audioInTheSameBin;  // pressed with a postgap and an audio track; unset: the data track alone
};

class Form2Files : public ::testing::TestWithParam<PressedCase> {};

TEST_P(Form2Files, ExtractRawAndPutTreeTakeBackWhatTheyGive) {
  PsxDisc disc(GetParam().xaRecords);
  if (GetParam().audioInTheSameBin) disc.press(*GetParam().audioInTheSameBin);
  const auto entries = listing(disc.bin);
  EXPECT_EQ(entries.at("/MOVIE.STR").back(), "form2");
  EXPECT_EQ(entries.at("/VOICE.XA").back(), "form2");
  EXPECT_EQ(entries.at("/SCRIPT.BIN").back(), "");

  const std::string tree = disc.dir / "out";
  ASSERT_EQ(run({tool(), "extract", "--raw", disc.bin, tree}).status, 0);
  EXPECT_EQ(readFile(tree + "/MOVIE.STR"), disc.xaAt(disc.movie, kMovieSectors));
  EXPECT_EQ(readFile(tree + "/VOICE.XA"), disc.xaAt(disc.voice, kVoiceSectors));
  EXPECT_EQ(readFile(tree + "/SCRIPT.BIN"), patternBytes(3000, 5));

  const Bytes before = readFile(disc.bin);
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"--quick"}}) {
    std::vector<std::string> argv{tool(), "put"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {disc.bin, "--tree", tree});
    const RunResult unchanged = run(argv);
    ASSERT_EQ(unchanged.status, 0) << unchanged.out;
    EXPECT_NE(unchanged.out.find(": replaced 0 files (0 bytes), left 3 unchanged" +
                                 std::string(options.empty() ? "\n" : " (3 of them by size and time alone)\n")),
              std::string::npos)
        << unchanged.out;
    EXPECT_TRUE(readFile(disc.bin) == before);
  }

  // One Form 1 file and one XA file edited: each goes in as its form.
  writeFile(tree + "/SCRIPT.BIN", patternBytes(2500, 6));
  const Bytes voice = voiceSectors(kVoiceSectors, 1200);
  writeFile(tree + "/VOICE.XA", voice);
  const RunResult edited = run({tool(), "put", disc.bin, "--tree", tree});
  ASSERT_EQ(edited.status, 0) << edited.out;
  EXPECT_NE(edited.out.find(": VOICE.XA is a file of Mode 2 Form 2 (audio or video) sectors: " + tree +
                            "/VOICE.XA is taken as its 32 raw sectors of 2336 bytes, as put --raw takes them\n"),
            std::string::npos)
      << edited.out;
  EXPECT_NE(edited.out.find(": replaced 2 files"), std::string::npos) << edited.out;
  EXPECT_EQ(disc.xaAt(disc.voice, kVoiceSectors), completed(voice));
  ASSERT_EQ(run({tool(), "get", disc.bin, "SCRIPT.BIN", disc.dir / "script"}).status, 0);
  EXPECT_EQ(readFile(disc.dir / "script"), patternBytes(2500, 6));
  const Bytes after = readFile(disc.bin);
  for (const auto& [first, end] : changedSectors(before, after)) {
    for (std::uint64_t sector = first; sector < end; ++sector) {
      EXPECT_TRUE(sector < 24 || (sector >= disc.script && sector < disc.script + 2) ||
                  (sector >= disc.voice && sector < disc.voice + kVoiceSectors))
          << "sector " << sector;
    }
  }
  expectSectorsIntact(after, disc.voice, kVoiceSectors);
  // bchunk cuts the data track to 2048-byte sectors, where isoinfo reads
  // the edited file.
  writeFile(disc.dir / "data.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  runOk({"bchunk", disc.bin, disc.dir / "data.cue", disc.dir / "data"});
  const Bytes script = patternBytes(2500, 6);
  EXPECT_EQ(runOk({"isoinfo", "-i", disc.dir / "data01.iso", "-x", "/SCRIPT.BIN;1"}), std::string(script.begin(), script.end()));
}

INSTANTIATE_TEST_SUITE_P(, Form2Files,
                         ::testing::Values(PressedCase{"ByXaAttributes", true, std::nullopt},
                                           PressedCase{"BySectors", false, std::nullopt},
                                           PressedCase{"PressedInOneBin", true, true},
                                           PressedCase{"PressedPerTrack", true, false},
                                           PressedCase{"PressedBySectors", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the window sends, a put of PATH HOSTFILE without --raw: a host of
// whole raw sectors for a file of Form 2 sectors is taken as such, with a
// line that says so.
TEST(RawPut, AHostOfWholeSectorsForAForm2FileIsTakenAsRawSectors) {
  PsxDisc disc;
  const Bytes voice = voiceSectors(kVoiceSectors - 2, 1300);
  writeFile(disc.dir / "voice.raw", voice);
  const RunResult put = run({tool(), "put", disc.bin, "VOICE.XA", disc.dir / "voice.raw"});
  ASSERT_EQ(put.status, 0) << put.out;
  EXPECT_EQ(put.out, disc.bin + ": VOICE.XA is a file of Mode 2 Form 2 (audio or video) sectors: " + disc.dir / "voice.raw" +
                         " is taken as its 30 raw sectors of 2336 bytes, as put --raw takes them\n" + disc.bin +
                         ": replaced VOICE.XA with " + disc.dir / "voice.raw" + " (70080 bytes)\n");
  ASSERT_EQ(run({tool(), "get", "--raw", disc.bin, "VOICE.XA", disc.dir / "back"}).status, 0);
  // The end marks move to the last given sector, as put --raw sets them.
  const Bytes back = readFile(disc.dir / "back");
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 29 * kXa), Bytes(voice.begin(), voice.begin() + 29 * kXa));
  expectSectorsIntact(readFile(disc.bin), disc.voice, kVoiceSectors);
}

// vcdimager writes the Form 2 sectors of a Video CD with its own EDC code:
// each one re-encodes byte-identical, and its MPEG file goes out and back
// through --raw without a byte of the .bin changing.
TEST(VcdimagerRaw, Form2SectorsReencodeIdenticallyAndTheVideoRoundTrips) {
  TempDir dir;
  const std::string bin = fixtures::buildVideoCd(dir.path());
  const Bytes before = readFile(bin);
  std::size_t form2 = 0;
  for (std::size_t lba = 0; lba < before.size() / kRaw; ++lba) {
    const std::uint8_t* stored = before.data() + lba * kRaw;
    if (cd::sectorMode(stored) != cd::SectorMode::Mode2Form2) continue;
    ++form2;
    const cd::RawSector again = cd::encodeXaSector(static_cast<std::uint32_t>(lba), stored + cd::kSubheaderAt);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), stored)) << lba;
  }
  EXPECT_GT(form2, 20u);

  ASSERT_EQ(listing(bin).at("/MPEGAV/AVSEQ01.DAT").back(), "form2");
  ASSERT_EQ(run({tool(), "get", "--raw", bin, "MPEGAV/AVSEQ01.DAT", dir / "video.raw"}).status, 0);
  const RunResult put = run({tool(), "put", "--raw", bin, "MPEGAV/AVSEQ01.DAT", dir / "video.raw"});
  ASSERT_EQ(put.status, 0) << put.out;
  EXPECT_TRUE(readFile(bin) == before);
  // The same sectors without --raw, as the window sends them.
  const RunResult unasked = run({tool(), "put", bin, "MPEGAV/AVSEQ01.DAT", dir / "video.raw"});
  ASSERT_EQ(unasked.status, 0) << unasked.out;
  EXPECT_NE(unasked.out.find(": MPEGAV/AVSEQ01.DAT is a file of Mode 2 Form 2 (audio or video) sectors: "), std::string::npos)
      << unasked.out;
  EXPECT_TRUE(readFile(bin) == before);
  EXPECT_NE(runOk({"vcd-info", "--no-banner", "--bin-file", bin}).find("AVSEQ01.DAT"), std::string::npos);
}

}  // namespace
}  // namespace repack::test
