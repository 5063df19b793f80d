// Text from an image, a host folder or a command line: names kept in
// UTF-8, compared without ASCII case, and shown inside the tool's lines.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace repack {

// Text from an image, a host folder or a command line as the tool prints
// it, so that every printed name is unambiguous and no name can act on the
// terminal: control characters (C0, DEL, and C1 such as U+009B, which some
// terminals obey as CSI) and bytes that are not UTF-8 are shown as \xNN,
// each byte of them; a backslash followed by "x" is shown as \x5c, so that
// "\x0a" in a name reads apart from a newline. Other backslashes stay, so
// Windows paths print as they are. Every name, path and message of the
// tool's output is printed through it, as coreutils prints every file name
// through quotef; the commands' Output (cli/output.h) takes no other text.
class Printable {
 public:
  explicit Printable(const std::string& text);
  friend std::ostream& operator<<(std::ostream& out, const Printable& printable);

 private:
  std::string shown_;
};

// One code point in UTF-8, as names read from Joliet and UDF are kept.
void appendUtf8(std::string& out, std::uint32_t code);
// ASCII letters in lower case, other bytes as they are: names taken
// without case, as typed paths are compared and as hosts that fold case
// take them.
char lowerAscii(char c);
std::string lowerAscii(std::string text);
bool equalIgnoringAsciiCase(const std::string& a, const std::string& b);

// A number in decimal, as the tool's lines give sizes and places.
std::string num(std::uint64_t value);

}  // namespace repack
