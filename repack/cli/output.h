// The stream the commands print their lines to. It takes the tool's own
// words (string literals), integers and Printable, and nothing else: a
// std::string or a char pointer does not compile here, so no name from an
// image, a cue sheet, a host folder or a command line can reach the
// terminal without its escaping.
#pragma once

#include <cstddef>
#include <ostream>
#include <type_traits>

#include "base/text.h"

namespace repack {

// Words of the tool's own, made from a string literal only; a choice
// between such words is a Literal too.
class Literal {
 public:
  template <std::size_t N>
  constexpr Literal(const char (&text)[N]) : text_(text) {}  // implicit: a literal is one
  constexpr const char* text() const { return text_; }

 private:
  const char* text_;
};

// Integers print as numbers; the character types, which an ostream prints
// as characters, and bool are no numbers here.
template <typename T>
constexpr bool kPrintsAsNumber = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                                 !std::is_same_v<T, signed char> && !std::is_same_v<T, unsigned char> &&
                                 !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char16_t> &&
                                 !std::is_same_v<T, char32_t>;

class Output {
 public:
  explicit Output(std::ostream& stream) : stream_(stream) {}

  Output& operator<<(Literal words) {
    stream_ << words.text();
    return *this;
  }
  Output& operator<<(const Printable& text) {
    stream_ << text;
    return *this;
  }
  template <typename Number, typename = std::enable_if_t<kPrintsAsNumber<Number>>>
  Output& operator<<(Number number) {
    stream_ << number;
    return *this;
  }

 private:
  std::ostream& stream_;
};

}  // namespace repack
