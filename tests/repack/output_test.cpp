// The commands' Output takes the tool's own words, numbers and Printable,
// and refuses any other text when the tool is compiled.
#include "cli/output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace {

using repack::Output;
using repack::Printable;

template <typename T, typename = void>
struct Prints : std::false_type {};
template <typename T>
struct Prints<T, std::void_t<decltype(std::declval<Output&>() << std::declval<T>())>> : std::true_type {};

static_assert(Prints<const char (&)[6]>::value, "a literal is the tool's own words");
static_assert(Prints<repack::Literal>::value, "so is a choice between literals");
static_assert(Prints<Printable>::value, "outside text, escaped");
static_assert(Prints<std::uint64_t>::value && Prints<int>::value && Prints<std::size_t>::value, "numbers");
static_assert(!Prints<std::string>::value, "a name must go through Printable");
static_assert(!Prints<const std::string&>::value, "a name must go through Printable");
static_assert(!Prints<std::string_view>::value, "a name must go through Printable");
static_assert(!Prints<const char*>::value, "a pointer may hold anything");
static_assert(!Prints<char>::value && !Prints<unsigned char>::value && !Prints<std::uint8_t>::value,
              "a byte would print raw");
static_assert(!Prints<bool>::value, "a flag is no number");

TEST(Output, PrintsWordsNumbersAndEscapedNames) {
  std::ostringstream stream;
  Output out(stream);
  out << "image.iso: " << Printable("new\nline") << " moves from LBA " << std::uint64_t{24} << " to " << 1000 << "\n";
  EXPECT_EQ(stream.str(), "image.iso: new\\x0aline moves from LBA 24 to 1000\n");
}

}  // namespace
