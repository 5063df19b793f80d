#include "base/text.h"

#include <algorithm>
#include <cstddef>
#include <ostream>

namespace repack {

namespace {

// A byte that UTF-8 continues a sequence with.
bool continues(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at `at` (shortest form, no
// surrogate, at most U+10FFFF; Unicode 3.9, table 3-7), or 0.
std::size_t utf8Length(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0; };
  const unsigned char lead = byte(0);
  const unsigned char second = byte(1);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  if (length == 0 || second < low || second > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (!continues(byte(i))) return 0;
  return length;
}

// How many bytes from `at` on are shown as \xNN: one for an ASCII control,
// for a backslash that an "x" follows and for a byte that starts no UTF-8
// character; both of a C1 control (U+0080 to U+009F); none for the rest.
std::size_t bytesToEscape(const std::string& text, std::size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) {
    const bool readsAsEscape = c == '\\' && at + 1 < text.size() && text[at + 1] == 'x';
    return c < 0x20 || c == 0x7f || readsAsEscape ? 1 : 0;
  }
  const std::size_t length = utf8Length(text, at);
  if (length == 0) return 1;
  return length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0 ? 2 : 0;
}

void appendEscaped(std::string& out, unsigned char c) {
  static const char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[c >> 4];
  out += kDigits[c & 0xf];
}

}  // namespace

Printable::Printable(const std::string& text) {
  shown_.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t escaped = bytesToEscape(text, at);
    for (std::size_t i = 0; i < escaped; ++i) appendEscaped(shown_, static_cast<unsigned char>(text[at + i]));
    if (escaped > 0) {
      at += escaped;
      continue;
    }
    const std::size_t length = static_cast<unsigned char>(text[at]) < 0x80 ? 1 : utf8Length(text, at);
    shown_.append(text, at, length);
    at += length;
  }
}

std::ostream& operator<<(std::ostream& out, const Printable& printable) { return out << printable.shown_; }

void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerAscii(std::string text) {
  for (char& c : text) c = lowerAscii(c);
  return text;
}

bool equalIgnoringAsciiCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

std::string num(std::uint64_t value) { return std::to_string(value); }

}  // namespace repack
