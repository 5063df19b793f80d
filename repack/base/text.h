// Text from an image, a host folder or a command line: names kept in
// UTF-8, compared without ASCII case, and shown inside the tool's lines.
#pragma once

#include <cstdint>
#include <string>

namespace repack {

// The text with the bytes a terminal would act on (control characters,
// a newline or a tab in a name an image gives) shown as \xNN, so that a
// name cannot split a message or a listing entry into several lines.
std::string oneLine(const std::string& text);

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
