#include "disc_fixtures.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "sector/rawsector.h"
#include "support.h"

namespace repack::fixtures {

Disc::Disc(test::TreeFiles tree, const std::vector<std::string>& options, Maker maker,
           const std::vector<std::pair<std::string, std::string>>& hardLinks)
    : files(std::move(tree)) {
  test::makeTree(dir / "tree", files);
  for (const auto& [link, target] : hardLinks) {
    std::filesystem::remove(dir / ("tree/" + link));
    std::filesystem::create_hard_link(dir / ("tree/" + target), dir / ("tree/" + link));
  }
  if (maker == Maker::Genisoimage) {
    test::genisoimage(image, dir / "tree", options);
  } else {
    test::xorrisoImage(image, dir / "tree", options);
  }
  original = test::readFile(image);
}

const test::Bytes& Disc::content(const std::string& name) const {
  for (const auto& [file, bytes] : files) {
    if (file == name) return bytes;
  }
  throw std::runtime_error("no such file in the tree: " + name);
}

test::TreeFiles Disc::with(const test::TreeFiles& changed) const {
  test::TreeFiles expected = files;
  for (auto& [name, bytes] : expected) {
    for (const auto& [changedName, data] : changed) {
      if (changedName == name) bytes = data;
    }
  }
  return expected;
}

std::string Disc::host(const test::Bytes& bytes, const std::string& name) const {
  const std::string path = dir / name;
  test::writeFile(path, bytes);
  return path;
}

const test::TreeFiles& twoFiles() {
  static const test::TreeFiles files{{"DATA/LOGO.INT", test::patternBytes(6000, 1)},
                                     {"README.TXT", test::patternBytes(40, 2)}};
  return files;
}

RawDisc::RawDisc(const test::TreeFiles& tree, cd::SectorMode mode, bool keepCue) : mode_(mode), keepCue_(keepCue) {
  test::makeTree(dir / "tree", tree);
  test::genisoimage(iso, dir / "tree", {});
  remake();
}

void RawDisc::remake() {
  isoToRaw(iso, bin, cue, mode_);
  if (!keepCue_) std::filesystem::remove(cue);
  dataSectors = test::readFile(bin).size() / cd::kRawSectorSize;
}

void RawDisc::pointRecordAt(const std::string& recordName, std::uint32_t lba) {
  // The name's length byte is 33 bytes into the record, its extent 2.
  patchIso(recordName, -33 + 2, test::both32(lba));
}

void RawDisc::patchIso(const std::string& name, std::ptrdiff_t from, const test::Bytes& bytes) {
  test::Bytes image = test::readFile(iso);
  const std::vector<std::uint64_t> found = test::findAll(image, name);
  if (found.size() != 1) throw std::runtime_error(name + " is not in " + iso + " once");
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(found.front()) + from);
  test::writeFile(iso, image);
  remake();
}

void RawDisc::append(const test::Bytes& sectors) const {
  test::Bytes image = test::readFile(bin);
  image.insert(image.end(), sectors.begin(), sectors.end());
  test::writeFile(bin, image);
}

const test::TreeFiles& bridgeTree() {
  static const test::TreeFiles files{
      {"DATA/LOGO.INT", test::patternBytes(6000, 1)},
      {"OTHER/Long Name.bin", test::patternBytes(5000, 2)},
      {"EMPTY.BIN", {}},
      {"README.TXT", test::patternBytes(30, 3)},
  };
  return files;
}

BridgeDisc::BridgeDisc(std::optional<cd::SectorMode> rawMode) {
  test::makeTree(dir / "tree", bridgeTree());
  test::genisoimage(iso, dir / "tree", {"-udf", "-R", "-J"});
  if (rawMode) isoToRaw(iso, bin, cue, *rawMode);
}

udf::SectorSource plainImageSource(const std::string& image) {
  udf::SectorSource source;
  source.sectorCount = std::filesystem::file_size(image) / udf::kBlockSize;
  source.read = [image](std::uint64_t first, std::uint32_t count) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(first * udf::kBlockSize));
    std::vector<std::uint8_t> bytes(std::size_t{count} * udf::kBlockSize);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in) throw std::runtime_error("cannot read " + image);
    return bytes;
  };
  return source;
}

void isoToRaw(const std::string& iso, const std::string& bin, const std::string& cue,
              cd::SectorMode mode) {
  const auto image = test::readFile(iso);
  const std::size_t sectors = image.size() / cd::kUserDataSize;
  std::vector<std::uint8_t> sectorsOut;
  sectorsOut.reserve(sectors * cd::kRawSectorSize);
  for (std::size_t lba = 0; lba < sectors; ++lba) {
    const auto sector = raw::appendedSector(mode, lba, image.data() + lba * cd::kUserDataSize, lba + 1 == sectors);
    sectorsOut.insert(sectorsOut.end(), sector.begin(), sector.end());
  }
  test::writeFile(bin, sectorsOut);
  const std::string track = mode == cd::SectorMode::Mode1 ? "MODE1/2352" : "MODE2/2352";
  const std::string sheet = "FILE \"" + std::filesystem::path(bin).filename().string() +
                            "\" BINARY\n  TRACK 01 " + track + "\n    INDEX 01 00:00:00\n";
  test::writeFile(cue, sheet);
}

// One sector after its header: subheader twice, then data (2048 bytes for
// Form 1, 2324 for Form 2) that differs with the seed; EDC and ECC are left
// for the sector coder.
std::vector<std::uint8_t> xaSector(std::uint8_t file, std::uint8_t channel, std::uint8_t submode, unsigned seed) {
  std::vector<std::uint8_t> sector(cd::kXaSectorSize, 0);
  const std::vector<std::uint8_t> subheader{file, channel, submode, static_cast<std::uint8_t>(submode & cd::kSubmodeForm2 ? 0x01 : 0)};
  std::copy(subheader.begin(), subheader.end(), sector.begin());
  std::copy(subheader.begin(), subheader.end(), sector.begin() + 4);
  const std::vector<std::uint8_t> data = test::patternBytes(submode & cd::kSubmodeForm2 ? 2324 : 2048, seed);
  std::copy(data.begin(), data.end(), sector.begin() + 8);
  return sector;
}

// Sectors as the disc stores them after the header, EDC (and ECC) computed.
std::vector<std::uint8_t> completed(const std::vector<std::uint8_t>& xa) {
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at < xa.size(); at += cd::kXaSectorSize) {
    const cd::RawSector sector = cd::encodeXaSector(0, xa.data() + at);
    out.insert(out.end(), sector.begin() + cd::kSubheaderAt, sector.end());
  }
  return out;
}

// An interleaved STR: seven Form 1 video sectors, then one Form 2 audio
// sector, the last one marking the end of the file.
std::vector<std::uint8_t> movieSectors(std::uint64_t count, unsigned seed) {
  std::vector<std::uint8_t> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    const bool audio = i % 8 == 7;
    std::vector<std::uint8_t> sector = xaSector(1, audio ? 1 : 0, audio ? kAudioSubmode : kVideoSubmode, seed + static_cast<unsigned>(i));
    if (i + 1 == count) sector[2] = sector[6] = static_cast<std::uint8_t>(sector[2] | cd::kSubmodeFileEnd);
    out.insert(out.end(), sector.begin(), sector.end());
  }
  return completed(out);
}

// XA voice in four channels, every fifth sector with an EDC of 0, as some
// discs have it.
std::vector<std::uint8_t> voiceSectors(std::uint64_t count, unsigned seed) {
  std::vector<std::uint8_t> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::vector<std::uint8_t> sector = xaSector(2, static_cast<std::uint8_t>(i % 4), kAudioSubmode, seed + static_cast<unsigned>(i));
    if (i + 1 == count) sector[2] = sector[6] = static_cast<std::uint8_t>(sector[2] | cd::kSubmodeFileEnd);
    sector = completed(sector);
    if (i % 5 == 4) std::fill(sector.end() - 4, sector.end(), 0);
    out.insert(out.end(), sector.begin(), sector.end());
  }
  return out;
}

// The ranges of raw sectors [first, end) where two images differ.
std::vector<std::pair<std::uint64_t, std::uint64_t>> changedSectors(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sectors;
  for (const auto& [first, end] : test::differences(before, after)) {
    const std::uint64_t from = first / cd::kRawSectorSize, to = (end - 1) / cd::kRawSectorSize + 1;
    if (!sectors.empty() && from <= sectors.back().second) sectors.back().second = std::max(sectors.back().second, to);
    else sectors.emplace_back(from, to);
  }
  return sectors;
}

// Every sector the tool writes must be one a reader takes: Form 1 intact,
// Form 2 with an EDC that matches or is 0.
void expectSectorsIntact(const std::vector<std::uint8_t>& image, std::uint64_t lba, std::uint64_t count) {
  for (std::uint64_t i = lba; i < lba + count; ++i) {
    const std::uint8_t* sector = image.data() + i * cd::kRawSectorSize;
    ASSERT_EQ(cd::sectorMode(sector).has_value(), true) << i;
    EXPECT_EQ(cd::headerAddress(sector), i);
    if (cd::sectorMode(sector) == cd::SectorMode::Mode2Form1) {
      EXPECT_TRUE(cd::sectorIsIntact(sector)) << i;
    } else {
      const std::uint32_t stored = loadLe32(sector + cd::kForm2EdcAt);
      EXPECT_TRUE(stored == 0 || stored == cd::edc(sector + cd::kSubheaderAt, cd::kForm2EdcAt - cd::kSubheaderAt)) << i;
    }
  }
}

std::vector<std::uint8_t> emptyForm2Sectors(std::uint64_t firstLba, std::size_t count) {
  std::vector<std::uint8_t> xa(cd::kXaSectorSize, 0);
  xa[2] = xa[6] = cd::kSubmodeForm2;
  constexpr std::size_t kEdcAt = cd::kForm2EdcAt - cd::kSubheaderAt;
  putLe32(xa.data() + kEdcAt, cd::edc(xa.data(), kEdcAt));
  std::vector<std::uint8_t> sectors;
  for (std::size_t i = 0; i < count; ++i) {
    const cd::RawSector sector = cd::encodeXaSector(static_cast<std::uint32_t>(firstLba + i), xa.data());
    sectors.insert(sectors.end(), sector.begin(), sector.end());
  }
  return sectors;
}

namespace {

// A 33-bit clock value in the 5-byte marker layout of MPEG-1 pack headers
// and time stamps, after a 4-bit prefix.
std::vector<std::uint8_t> clockField(std::uint8_t prefix, std::uint64_t value) {
  return {static_cast<std::uint8_t>(prefix << 4 | (value >> 29 & 0x0E) | 1),
          static_cast<std::uint8_t>(value >> 22), static_cast<std::uint8_t>(value >> 14 | 1),
          static_cast<std::uint8_t>(value >> 7), static_cast<std::uint8_t>(value << 1 | 1)};
}

void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<std::uint8_t> minimalVideoCdStream() {
  constexpr std::size_t kPackSize = 2324;
  constexpr std::uint32_t kMuxRate = kPackSize * 75 / 50;  // in units of 50 bytes per second
  const std::vector<std::uint8_t> sequenceHeader = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20,
                                                    0x13, 0x00, 0x0E, 0xA6, 0x10};
  const std::vector<std::uint8_t> groupOfPictures = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00};
  const std::vector<std::uint8_t> picture = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8};
  std::vector<std::uint8_t> stream;
  for (std::uint64_t pack = 0; pack < 30; ++pack) {
    std::vector<std::uint8_t> bytes = {0x00, 0x00, 0x01, 0xBA};
    append(bytes, clockField(0x2, pack * 3600));
    append(bytes, {static_cast<std::uint8_t>(0x80 | kMuxRate >> 15), static_cast<std::uint8_t>(kMuxRate >> 7),
                   static_cast<std::uint8_t>(kMuxRate << 1 | 1)});
    if (pack == 0)
      append(bytes, {0x00, 0x00, 0x01, 0xBB, 0x00, 0x09, 0x80, 0x1B, 0x83, 0x04, 0xE1, 0xFF, 0xE0,
                     0xE0, 0x2E});
    std::vector<std::uint8_t> header = {0x60, 0x2E};  // STD buffer size
    append(header, clockField(0x2, pack * 3600 + 3600));  // presentation time stamp
    std::vector<std::uint8_t> payload;
    if (pack % 15 == 0) {
      append(payload, sequenceHeader);
      append(payload, groupOfPictures);
    }
    append(payload, picture);
    payload.resize(kPackSize - bytes.size() - 6 - header.size(), 0);
    const std::size_t packetLength = header.size() + payload.size();
    append(bytes, {0x00, 0x00, 0x01, 0xE0, static_cast<std::uint8_t>(packetLength >> 8),
                   static_cast<std::uint8_t>(packetLength)});
    append(bytes, header);
    append(bytes, payload);
    append(stream, bytes);
  }
  const std::vector<std::uint8_t> endCode = {0x00, 0x00, 0x01, 0xB9};
  std::copy(endCode.begin(), endCode.end(), stream.end() - 4);
  return stream;
}

std::string buildVideoCd(const std::string& folder, const std::string& extraSource,
                         const std::string& extraName, unsigned sequences) {
  const std::string video = folder + "/video.mpg";
  test::writeFile(video, minimalVideoCdStream());
  std::string items;
  for (unsigned i = 0; i < sequences; ++i) items += "<sequence-item src=\"" + video + "\" id=\"seq-0" + std::to_string(i) + "\"/>";
  const std::string extraFile =
      extraSource.empty() ? ""
                          : "<filesystem><file src=\"" + extraSource + "\"><name>" + extraName +
                                "</name></file></filesystem>\n";
  const std::string description =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE videocd PUBLIC \"-//GNU//DTD VideoCD//EN\" "
      "\"http://www.gnu.org/software/vcdimager/videocd.dtd\">\n"
      "<videocd xmlns=\"http://www.gnu.org/software/vcdimager/1.0/\" class=\"vcd\" version=\"2.0\">\n"
      "<info><album-id>TEST</album-id><volume-count>1</volume-count>"
      "<volume-number>1</volume-number><restriction>0</restriction></info>\n"
      "<pvd><volume-id>TEST</volume-id><system-id>CD-RTOS CD-BRIDGE</system-id></pvd>\n" +
      extraFile + "<sequence-items>" + items + "</sequence-items>\n"
      "</videocd>\n";
  const std::string xml = folder + "/vcd.xml";
  test::writeFile(xml, description);
  // Run in the folder, so that the cue sheet names the .bin by a bare name
  // as disc images come: a FILE with a folder in it is refused.
  test::RunOptions inFolder;
  inFolder.workingDirectory = folder;
  const test::RunResult built =
      test::run({"vcdxbuild", "--quiet", "--cue-file=videocd.cue", "--bin-file=videocd.bin", xml}, inFolder);
  if (built.status != 0) throw std::runtime_error("vcdxbuild failed: " + built.out + built.err);
  return folder + "/videocd.bin";
}

}  // namespace repack::fixtures
