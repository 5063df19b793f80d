// Printable: what a name looks like in the tool's lines. Each name must
// print unambiguously and as nothing a terminal acts on.
#include "base/text.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

namespace {

std::string shown(const std::string& text) {
  std::ostringstream out;
  out << repack::Printable(text);
  return out.str();
}

// The reading the escapes promise: \xNN is the byte NN, any other
// character stands for itself.
std::string unescaped(const std::string& shownText) {
  std::string text;
  for (std::size_t at = 0; at < shownText.size(); ++at) {
    if (shownText.compare(at, 2, "\\x") == 0 && at + 4 <= shownText.size()) {
      text += static_cast<char>(std::stoi(shownText.substr(at + 2, 2), nullptr, 16));
      at += 3;
    } else {
      text += shownText[at];
    }
  }
  return text;
}

// Nothing a terminal could act on: UTF-8 as glibc's iconv reads it (a
// decoder we did not write) without C0, DEL or C1 controls.
bool harmless(const std::string& text) {
  iconv_t decoder = iconv_open("UTF-32LE", "UTF-8");
  std::string in = text;
  std::string out(4 * text.size() + 4, '\0');
  char* from = in.data();
  char* to = out.data();
  std::size_t fromLeft = in.size(), toLeft = out.size();
  const bool decoded = iconv(decoder, &from, &fromLeft, &to, &toLeft) != static_cast<std::size_t>(-1);
  iconv_close(decoder);
  if (!decoded) return false;
  for (std::size_t at = 0; at + 4 <= out.size() - toLeft; at += 4) {
    std::uint32_t code = 0;
    std::memcpy(&code, out.data() + at, 4);
    if (code < 0x20 || (code >= 0x7f && code < 0xa0)) return false;
  }
  return true;
}

struct Case {
  const char* what;
  std::string text;
  std::string shown;
};

TEST(Printable, ShowsEveryNameUnambiguouslyAndAsNothingATerminalActsOn) {
  const Case cases[] = {
      {"plain ASCII", "DATA/LOGO.INT;1", "DATA/LOGO.INT;1"},
      {"UTF-8 of two, three and four bytes", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xAE", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xAE"},
      {"the highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"U+00A0, the first after C1", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
      {"newline, tab, escape", "a\nb\tc\x1b[2J", "a\\x0ab\\x09c\\x1b[2J"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"C1 CSI as UTF-8", "a\xC2\x9B" "2J", "a\\xc2\\x9b2J"},
      {"C1 at both ends", "\xC2\x80\xC2\x9F", "\\xc2\\x80\\xc2\\x9f"},
      {"a lone byte that is no UTF-8", "a\x9B" "b\xFF", "a\\x9bb\\xff"},
      {"a sequence cut short", "ab\xE6\x97", "ab\\xe6\\x97"},
      {"a lead byte before ASCII", "\xC3" "A", "\\xc3A"},
      {"an overlong slash", "\xC0\xAF", "\\xc0\\xaf"},
      {"an overlong of three bytes", "\xE0\x80\xAF", "\\xe0\\x80\\xaf"},
      {"a surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"a backslash before x", "new\\x0aline", "new\\x5cx0aline"},
      {"a backslash before an escape", "a\\\n", "a\\\\x0a"},
      {"Windows paths keep theirs", "C:\\Games\\game.iso", "C:\\Games\\game.iso"},
      {"but not before x", "C:\\Games\\xbox.iso", "C:\\Games\\x5cxbox.iso"},
      {"a backslash at the end", "C:\\", "C:\\"},
      {"an upper-case X", "a\\X0a", "a\\X0a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(c.text), c.shown) << c.what;
    EXPECT_EQ(unescaped(shown(c.text)), c.text) << c.what;
    EXPECT_TRUE(harmless(shown(c.text))) << c.what;
  }
}

// Any bytes at all: the shown text reads back as the name, and holds
// nothing a terminal acts on, so two names never print alike.
TEST(Printable, AnyBytesReadBackAsTheNameAndShowNoControl) {
  std::mt19937 random(20261221);
  const std::string alphabet = std::string("ax\\\n\x7f", 5) + "\xC2\x80\x9B\xA0\xE6\x97\xED\xF0\xF4\x8F\x90\xBF\xFF";
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 12, '\0');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    const std::string printed = shown(text);
    ASSERT_EQ(unescaped(printed), text) << printed;
    ASSERT_TRUE(harmless(printed)) << printed;
  }
}

}  // namespace
