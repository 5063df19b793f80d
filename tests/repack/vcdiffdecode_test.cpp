// The VCDIFF decoder against deltas Debian's xdelta3 makes here, with each
// of its secondary compressors and the window layouts that matter, judged
// by what xdelta3 -d makes of the same delta; damaged deltas and wrong
// sources refused, with no window reaching the sink from the first bad
// one on; and, written by hand, what xdelta3 never writes (copies from an
// earlier target window, a window past the memory limit).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>

#include "patch/vcdiffdecoder.h"
#include "patch/vcdiffheaders.h"
#include "support.h"

namespace repack::test {
namespace {

// Words, which the secondary compressors shrink (random bytes they leave
// as they are, and store the sections uncompressed).
Bytes wordText(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> words(2000);
  for (std::string& word : words) {
    word.resize(2 + random() % 8);
    for (char& c : word) c = static_cast<char>('a' + random() % 26);
  }
  Bytes text;
  while (text.size() < size) {
    const std::string& word = words[random() % words.size()];
    text.insert(text.end(), word.begin(), word.end());
    text.push_back(' ');
  }
  text.resize(size);
  return text;
}

// The source with a few thousand short stretches rewritten all over it.
Bytes scattered(const Bytes& source, unsigned seed) {
  std::mt19937 random(seed);
  Bytes target = source;
  for (int edit = 0; edit < 3000; ++edit) {
    const std::size_t at = random() % (target.size() - 200);
    const Bytes replacement = wordText(1 + random() % 100, random());
    target.erase(target.begin() + static_cast<std::ptrdiff_t>(at),
                 target.begin() + static_cast<std::ptrdiff_t>(at + 1 + random() % 80));
    target.insert(target.begin() + static_cast<std::ptrdiff_t>(at), replacement.begin(), replacement.end());
  }
  return target;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t length) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
}

class MemorySource : public PatchSource {
 public:
  explicit MemorySource(const Bytes& bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  void read(std::uint64_t offset, std::uint8_t* out, std::size_t length) override {
    ASSERT_LE(offset + length, bytes_.size()) << "the decoder read past the source's end";
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), length, out);
  }

 private:
  const Bytes& bytes_;
};

// Keeps the target, checking that windows come in order without gaps.
class CollectingSink : public TargetSink {
 public:
  void write(std::uint64_t targetOffset, const std::uint8_t* bytes, std::size_t length) override {
    EXPECT_EQ(targetOffset, target.size()) << "a window out of order";
    target.insert(target.end(), bytes, bytes + length);
    windowEnds.push_back(target.size());
  }
  Bytes target;
  std::vector<std::uint64_t> windowEnds;
};

VcdiffResult decodeInto(const Bytes& patch, const Bytes& source, CollectingSink& sink) {
  MemorySource input(source);
  return decodeVcdiff(MemoryPatchInput(patch), input, sink);
}

// xdelta3 -e of `target` against `source` (as source.bin and target.bin).
struct XdeltaFixture {
  TempDir dir;
  Bytes source, target, patch;
  std::string printed;  // xdelta3 printdelta's view of the patch

  XdeltaFixture(Bytes sourceBytes, Bytes targetBytes, const std::vector<std::string>& options)
      : source(std::move(sourceBytes)), target(std::move(targetBytes)) {
    writeFile(dir / "source.bin", source);
    writeFile(dir / "target.bin", target);
    std::vector<std::string> encode{"xdelta3", "-e", "-f"};
    encode.insert(encode.end(), options.begin(), options.end());
    encode.insert(encode.end(), {"-s", dir / "source.bin", dir / "target.bin", dir / "patch.vcdiff"});
    runOk(encode);
    patch = readFile(dir / "patch.vcdiff");
    printed = runOk({"xdelta3", "printdelta", dir / "patch.vcdiff"});
  }
  Bytes xdeltaDecoded() const {
    runOk({"xdelta3", "-d", "-f", "-s", dir / "source.bin", dir / "patch.vcdiff", dir / "decoded.bin"});
    return readFile(dir / "decoded.bin");
  }
};

std::vector<std::uint64_t> printedNumbers(const std::string& printed, const std::string& field) {
  std::vector<std::uint64_t> numbers;
  const std::regex line(field + ":\\s+([0-9]+)");
  for (std::sregex_iterator it(printed.begin(), printed.end(), line), end; it != end; ++it) {
    numbers.push_back(std::stoull((*it)[1]));
  }
  return numbers;
}

const Bytes& source2M() {
  static const Bytes source = wordText(2 << 20, 1);
  return source;
}

struct DecodeCase {
  const char* name;
  std::vector<std::string> options;
  std::function<Bytes(const Bytes& source)> target;
  // Patterns xdelta3 printdelta must show (and must not), to prove the
  // fixture has what the case is about.
  std::vector<std::string> shown, notShown;
  // Every window's source segment shorter than this, when not 0 (the
  // source is 2 MiB).
  std::uint64_t segmentsBelow = 0;
};

const std::vector<std::string> kAllCompressed{"VCD_DATACOMP", "VCD_INSTCOMP", "VCD_ADDRCOMP"};

Bytes scatteredTarget(const Bytes& source) { return scattered(source, 2); }

// New text (in no source) twice, and a three-byte pattern repeated, which
// xdelta3 codes as a COPY overlapping the bytes it makes; then a piece
// from the source's far end.
Bytes selfCopyingTarget(const Bytes& source) {
  const Bytes fresh = wordText(40000, 77);
  Bytes pattern;
  for (int i = 0; i < 5000; ++i) pattern.insert(pattern.end(), {'X', 'Y', 'Z'});
  return concat({slice(source, source.size() - 300000, 300000), fresh, slice(source, 1000, 500000), fresh, pattern,
                 scattered(slice(source, 600000, 800000), 5)});
}

class VcdiffDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(VcdiffDecodeTest, DecodesAsXdelta3Does) {
  const DecodeCase& c = GetParam();
  const XdeltaFixture fixture(source2M(), c.target(source2M()), c.options);
  for (const std::string& pattern : c.shown) {
    EXPECT_TRUE(std::regex_search(fixture.printed, std::regex(pattern))) << "printdelta shows no " << pattern;
  }
  for (const std::string& pattern : c.notShown) {
    EXPECT_FALSE(std::regex_search(fixture.printed, std::regex(pattern))) << "printdelta shows " << pattern;
  }
  if (c.segmentsBelow != 0) {
    const std::vector<std::uint64_t> segments = printedNumbers(fixture.printed, "VCDIFF copy window length");
    ASSERT_FALSE(segments.empty());
    EXPECT_LT(*std::max_element(segments.begin(), segments.end()), c.segmentsBelow);
  }
  ASSERT_EQ(fixture.xdeltaDecoded(), fixture.target);

  CollectingSink sink;
  const VcdiffResult result = decodeInto(fixture.patch, fixture.source, sink);
  EXPECT_TRUE(sink.target == fixture.target) << "the decoded target differs from xdelta3's";
  EXPECT_EQ(result.targetSize, fixture.target.size());
  EXPECT_EQ(result.sourceName, std::optional<std::string>("source.bin"));
  EXPECT_TRUE(result.everyWindowChecked);
  EXPECT_GT(result.sourceReadEnd, 0u);
  EXPECT_LE(result.sourceReadEnd, fixture.source.size());

  const VcdiffDescription description = describeVcdiff(MemoryPatchInput(fixture.patch));
  EXPECT_EQ(description.targetSize, fixture.target.size());
  EXPECT_EQ(description.windows.size(), printedNumbers(fixture.printed, "VCDIFF window number").size());
  EXPECT_EQ(description.windows.size(), sink.windowEnds.size());
  EXPECT_TRUE(description.everyWindowChecked);
  EXPECT_GE(description.sourceSegmentsEnd, result.sourceReadEnd);
  EXPECT_LE(description.largestWindowMemory, kWindowMemoryLimit);
}

INSTANTIATE_TEST_SUITE_P(
    Xdelta3, VcdiffDecodeTest,
    ::testing::Values(
        DecodeCase{"lzma", {"-S", "lzma", "-W", "524288"}, scatteredTarget, kAllCompressed, {}},
        DecodeCase{"djw", {"-S", "djw", "-W", "524288"}, scatteredTarget, kAllCompressed, {}},
        DecodeCase{"djw_with_several_tables", {"-S", "djw9"}, scatteredTarget, kAllCompressed, {}},
        // xdelta3's FGK coder fails its own decoder with smaller windows.
        DecodeCase{"fgk", {"-S", "fgk", "-W", "1048576"}, scatteredTarget, kAllCompressed, {}},
        DecodeCase{"uncompressed", {"-S", "none"}, scatteredTarget, {}, {"COMP"}},
        // Near and same cache modes show as CPY_2 to CPY_5 and CPY_6 to CPY_8.
        DecodeCase{"source_windows_smaller_than_the_source",
                   {"-S", "lzma", "-B", "524288", "-W", "131072"}, scatteredTarget,
                   {"CPY_[2-5]", "CPY_[6-8]"}, {}, 1 << 20},
        DecodeCase{"copies_from_far_away_and_from_its_own_target", {"-S", "lzma"}, selfCopyingTarget,
                   {" T@", "\n  000000 [0-9]+ +CPY_[0-9] +[0-9]+ S@1[789][0-9]{5}"}, {}},
        DecodeCase{"grows", {"-S", "lzma"},
                   [](const Bytes& source) { return concat({scattered(source, 3), wordText(1 << 20, 4)}); },
                   kAllCompressed, {}},
        DecodeCase{"shrinks", {"-S", "lzma"},
                   [](const Bytes& source) { return slice(scattered(source, 6), 0, source.size() / 3); },
                   kAllCompressed, {}}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(VcdiffHeaderTest, SaysWhetherThePatchNamesAndChecksItsSource) {
  struct Case {
    std::vector<std::string> options;
    std::optional<std::string> sourceName;
    bool checked;
  };
  const Bytes source = wordText(100000, 8);
  const Bytes target = scattered(source, 9);
  for (const Case& c : {Case{{}, "source.bin", true}, Case{{"-A"}, std::nullopt, true},
                        Case{{"-n"}, "source.bin", false}}) {
    const XdeltaFixture fixture(source, target, c.options);
    CollectingSink sink;
    const VcdiffResult result = decodeInto(fixture.patch, fixture.source, sink);
    EXPECT_TRUE(sink.target == target);
    EXPECT_EQ(result.sourceName, c.sourceName);
    EXPECT_EQ(result.everyWindowChecked, c.checked);
    const VcdiffDescription description = describeVcdiff(MemoryPatchInput(fixture.patch));
    EXPECT_EQ(description.sourceName, c.sourceName);
    EXPECT_EQ(description.everyWindowChecked, c.checked);
    ASSERT_EQ(description.windows.size(), 1u);
    EXPECT_EQ(description.windows[0].adler32.has_value(), c.checked);
  }
}

// A delta written by hand, for what xdelta3 never writes.
class HandDelta {
 public:
  explicit HandDelta(std::uint8_t headerIndicator = 0) : bytes_{0xD6, 0xC3, 0xC4, 0x00, headerIndicator} {}
  Bytes& bytes() { return bytes_; }
  // One window: its indicator (kVcdSource or kVcdTarget, with a segment),
  // target length and sections.
  HandDelta& window(std::uint8_t indicator, std::uint64_t segmentLength, std::uint64_t segmentOffset,
                    std::uint64_t targetLength, const Bytes& data, const Bytes& instructions, const Bytes& addresses) {
    Bytes body = integer(targetLength);
    body.push_back(0);  // nothing compressed
    for (const Bytes* section : {&data, &instructions, &addresses}) {
      const Bytes length = integer(section->size());
      body.insert(body.end(), length.begin(), length.end());
    }
    const Bytes sections = concat({data, instructions, addresses});
    bytes_.push_back(indicator);
    if (indicator & (kVcdSource | kVcdTarget)) {
      append(integer(segmentLength));
      append(integer(segmentOffset));
    }
    append(integer(body.size() + sections.size()));
    append(body);
    append(sections);
    return *this;
  }
  static Bytes integer(std::uint64_t value) {
    Bytes digits{static_cast<std::uint8_t>(value & 0x7F)};
    while ((value >>= 7) != 0) digits.insert(digits.begin(), static_cast<std::uint8_t>(0x80 | (value & 0x7F)));
    return digits;
  }

 private:
  void append(const Bytes& more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
  Bytes bytes_;
};

// The window headers of a delta, read with the decoder's own reader, to
// find the bytes to damage.
std::vector<WindowHeader> windowsOf(const Bytes& patch) {
  const MemoryPatchInput input(patch);
  const DeltaHeader delta = readDeltaHeader(input);
  std::vector<WindowHeader> windows;
  PatchCursor cursor(input, delta.windowsStart);
  std::uint64_t targetStart = 0;
  while (!cursor.atEnd()) {
    windows.push_back(readWindowHeader(cursor, delta, windows.size(), targetStart));
    targetStart += windows.back().targetLength;
  }
  return windows;
}

enum class Refusal { Damage, Mismatch, DamageOrMismatch };

// Decodes and expects the refusal, with only the windows before
// `firstBad` delivered, and those right.
void expectRefused(const Bytes& patch, const Bytes& source, const Bytes& target, Refusal refusal,
                   std::size_t firstBad) {
  CollectingSink sink;
  bool damage = false, mismatch = false;
  try {
    decodeInto(patch, source, sink);
  } catch (const PatchDamage&) {
    damage = true;
  } catch (const SourceMismatch&) {
    mismatch = true;
  }
  switch (refusal) {
    case Refusal::Damage: EXPECT_TRUE(damage) << "not refused as damage"; break;
    case Refusal::Mismatch: EXPECT_TRUE(mismatch) << "not refused as another source"; break;
    case Refusal::DamageOrMismatch: EXPECT_TRUE(damage || mismatch) << "not refused"; break;
  }
  EXPECT_EQ(sink.windowEnds.size(), firstBad) << "windows delivered";
  EXPECT_TRUE(std::equal(sink.target.begin(), sink.target.end(), target.begin()));
}

const XdeltaFixture& multiWindowFixture(const std::string& secondary) {
  static std::map<std::string, std::unique_ptr<XdeltaFixture>> fixtures;
  auto& fixture = fixtures[secondary];
  if (!fixture) {
    const Bytes source = wordText(600000, 10);
    fixture = std::make_unique<XdeltaFixture>(source, scattered(source, 11),
                                              std::vector<std::string>{"-S", secondary, "-W", "131072"});
  }
  return *fixture;
}

TEST(VcdiffRefusalTest, RefusesATruncatedPatch) {
  const XdeltaFixture& fixture = multiWindowFixture("lzma");
  const std::vector<WindowHeader> windows = windowsOf(fixture.patch);
  ASSERT_GE(windows.size(), 3u);
  struct Cut {
    std::uint64_t length;
    std::size_t windowsBefore;
  };
  const WindowHeader& second = windows[1];
  for (const Cut& cut : {Cut{3, 0}, Cut{windows[0].position - 1, 0}, Cut{second.position + 2, 1},
                         Cut{second.sectionsStart + 5, 1}, Cut{fixture.patch.size() - 1, windows.size() - 1}}) {
    SCOPED_TRACE("cut to " + std::to_string(cut.length) + " bytes");
    const Bytes truncated = slice(fixture.patch, 0, cut.length);
    expectRefused(truncated, fixture.source, fixture.target, Refusal::Damage, cut.windowsBefore);
    EXPECT_THROW(describeVcdiff(MemoryPatchInput(truncated)), PatchDamage);
  }
}

// Where the window's delta indicator is: before its section lengths (as
// xdelta3 writes numbers, in the fewest digits) and its Adler-32.
std::uint64_t deltaIndicatorAt(const WindowHeader& window) {
  std::uint64_t at = window.sectionsStart - 4 - 1;
  for (std::uint64_t length : window.sectionLengths) at -= HandDelta::integer(length).size();
  return at;
}

TEST(VcdiffRefusalTest, RefusesACorruptedWindow) {
  struct Corruption {
    const char* name;
    const char* secondary;
    // The patch offset to change in window 1, and what to set there.
    std::function<std::uint64_t(const WindowHeader&)> offset;
    std::uint8_t value;
    Refusal refusal;
  };
  const std::vector<Corruption> corruptions{
      {"window indicator", "none", [](const WindowHeader& w) { return w.position; }, 0xFF, Refusal::Damage},
      {"delta indicator without a compressor", "none", deltaIndicatorAt, 0x01, Refusal::Damage},
      {"Adler-32", "none", [](const WindowHeader& w) { return w.sectionsStart - 1; }, 0x00, Refusal::Mismatch},
      {"an instruction code", "none",
       [](const WindowHeader& w) { return w.sectionsStart + w.sectionLengths[0]; }, 0x00, Refusal::Damage},
      {"an LZMA data section", "lzma", [](const WindowHeader& w) { return w.sectionsStart + w.sectionLengths[0] / 2; },
       0x5A, Refusal::DamageOrMismatch},
      {"a DJW instruction section", "djw",
       [](const WindowHeader& w) { return w.sectionsStart + w.sectionLengths[0] + 3; }, 0xA5,
       Refusal::DamageOrMismatch},
  };
  for (const Corruption& c : corruptions) {
    SCOPED_TRACE(c.name);
    const XdeltaFixture& fixture = multiWindowFixture(c.secondary);
    const std::vector<WindowHeader> windows = windowsOf(fixture.patch);
    ASSERT_GE(windows.size(), 2u);
    Bytes corrupted = fixture.patch;
    std::uint8_t& at = corrupted.at(c.offset(windows[1]));
    ASSERT_NE(at, c.value);
    at = c.value;
    expectRefused(corrupted, fixture.source, fixture.target, c.refusal, 1);
  }
}

TEST(VcdiffRefusalTest, RefusesAnotherSource) {
  const XdeltaFixture& fixture = multiWindowFixture("lzma");
  Bytes changed = fixture.source;
  changed[changed.size() / 2] ^= 0x20;
  CollectingSink sink;
  EXPECT_THROW(decodeInto(fixture.patch, changed, sink), SourceMismatch);
  EXPECT_LT(sink.target.size(), fixture.target.size());
  EXPECT_TRUE(std::equal(sink.target.begin(), sink.target.end(), fixture.target.begin()));

  const Bytes shorter = slice(fixture.source, 0, fixture.source.size() / 2);
  try {
    CollectingSink shortSink;
    decodeInto(fixture.patch, shorter, shortSink);
    ADD_FAILURE() << "a source too short was taken";
  } catch (const SourceMismatch& e) {
    EXPECT_TRUE(std::regex_search(e.what(), std::regex("past the source's end at " + std::to_string(shorter.size()))))
        << e.what();
  }
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Default code table: 1 + size is ADD of size 1..17 (code 1: size follows),
// 19 COPY mode 0 with its size following, 0 RUN with its size following.
TEST(VcdiffHandDeltaTest, CopiesFromThePreviousTargetWindowAndOverlapping) {
  HandDelta delta;
  delta.window(0, 0, 0, 10, text("0123456789"), {11}, {})
      // Copies "234567" from the window before, then "67" twice over
      // from just before itself, then a RUN.
      .window(kVcdTarget, 6, 2, 13, text("#"), {19, 6, 19, 4, 0, 3}, {0, 10});
  CollectingSink sink;
  decodeInto(delta.bytes(), Bytes{}, sink);
  EXPECT_EQ(std::string(sink.target.begin(), sink.target.end()), "0123456789" "234567" "6767" "###");
}

TEST(VcdiffHandDeltaTest, RefusesWhatItDoesNotTake) {
  struct Case {
    const char* name;
    std::function<Bytes()> delta;
    bool unsupported;  // else damage
    const char* says;
  };
  const std::vector<Case> cases{
      {"a window past the memory limit",
       [] {
         // A RUN of that many bytes, its size following the code.
         const Bytes run = concat({{0}, HandDelta::integer(kWindowMemoryLimit + 1)});
         return HandDelta().window(0, 0, 0, kWindowMemoryLimit + 1, text("x"), run, {}).bytes();
       },
       true, "needs 65 MiB of memory to decode, more than the 64 MiB"},
      {"a code table of its own", [] { return HandDelta(kVcdCodeTable).bytes(); }, true, "code table of its own"},

      {"a target copy from before the previous window",
       [] {
         return HandDelta()
             .window(0, 0, 0, 4, text("abcd"), {5}, {})
             .window(0, 0, 0, 4, text("efgh"), {5}, {})
             .window(kVcdTarget, 4, 0, 4, {}, {19, 4}, {0})
             .bytes();
       },
       true, "before the previous window"},
      {"a copy from bytes not yet made", [] { return HandDelta().window(0, 0, 0, 4, {}, {19, 4}, {0}).bytes(); },
       false, "not yet decoded"},
      {"an instruction past the window's target",
       [] { return HandDelta().window(0, 0, 0, 4, text("abcde"), {6}, {}).bytes(); }, false,
       "past the window's target"},
      {"an unknown secondary compressor", [] { return concat({HandDelta(kVcdSecondary).bytes(), {7}}); }, false,
       "compressor 7 is not one of xdelta3's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes delta = c.delta();
    CollectingSink sink;
    try {
      decodeInto(delta, Bytes{}, sink);
      ADD_FAILURE() << "taken";
    } catch (const PatchUnsupported& e) {
      EXPECT_TRUE(c.unsupported) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    } catch (const PatchDamage& e) {
      EXPECT_FALSE(c.unsupported) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    EXPECT_TRUE(sink.target.empty() || std::string(c.name) == "a target copy from before the previous window");
    if (c.unsupported) {
      EXPECT_THROW(describeVcdiff(MemoryPatchInput(delta)), PatchUnsupported);
    }
  }
}

// The description keeps every window, so it takes no more than
// kMostWindows; decoding keeps none, and takes them all.
TEST(VcdiffHandDeltaTest, DescribesNoMoreWindowsThanItKeeps) {
  HandDelta delta;
  for (std::size_t i = 0; i <= kMostWindows; ++i) delta.window(0, 0, 0, 1, text("w"), {2}, {});
  try {
    describeVcdiff(MemoryPatchInput(delta.bytes()));
    ADD_FAILURE() << "described";
  } catch (const PatchUnsupported& e) {
    EXPECT_EQ(std::string(e.what()), "it has more than 1048576 windows, more than this tool reads");
  }
  CollectingSink sink;
  EXPECT_EQ(decodeInto(delta.bytes(), Bytes{}, sink).targetSize, kMostWindows + 1);
}

}  // namespace
}  // namespace repack::test
