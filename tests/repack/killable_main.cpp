// The repack tool with test-only ways to stop it part way through a put,
// counting the bytes written to the journal and the image together (a
// write cut short ends on a 512-byte boundary of its file, as the page
// cache cuts one):
//   REPACK_TEST_STOP_AFTER=N       ends the process at once after N bytes,
//                                  as a crash or a power cut would;
//   REPACK_TEST_FAIL_ONCE_AFTER=N  makes the write that passes N bytes fail;
//   REPACK_TEST_FAIL_AFTER=N       makes every write past N bytes fail;
//   REPACK_TEST_PAUSE_AFTER=N      prints "paused" before the write that
//                                  passes N bytes and waits until its
//                                  standard input ends, then goes on, so
//                                  that a test can act while it runs.
// The shipped tool has no such switch.
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "platform/io.h"

namespace {

enum class Stop { Exit, FailOnce, FailAlways, Pause };

std::optional<std::size_t> budget(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return static_cast<std::size_t>(std::stoull(value));
}

// A write cut short by a crash or a failing disc ends on a boundary of the
// page cache; 512 bytes is the finest of those, and where a journal's
// units of new bytes end.
constexpr std::uint64_t kTornAt = 512;

void pause() {
  std::cout << "paused" << std::endl;
  while (std::cin.get() != std::char_traits<char>::eof()) {
  }
}

void installHook(Stop stop, std::size_t left) {
  repack::setWriteHook([left, stop, failed = false](std::uint64_t offset, std::size_t bytes) mutable -> std::size_t {
    if (bytes <= left || (failed && stop == Stop::FailOnce)) {
      left -= std::min(left, bytes);
      return bytes;
    }
    if (stop == Stop::Pause) {
      pause();
      left = std::numeric_limits<std::size_t>::max();
      return bytes;
    }
    const std::uint64_t tornEnd = (offset + left) / kTornAt * kTornAt;
    const std::size_t allowed = tornEnd > offset ? static_cast<std::size_t>(tornEnd - offset) : 0;
    if (stop == Stop::Exit && allowed == 0) {
      std::cout.flush();
      std::_Exit(99);
    }
    left = 0;
    failed = allowed == 0;
    return allowed;  // the rest of this write, or a failure once nothing is left
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (auto bytes = budget("REPACK_TEST_STOP_AFTER")) {
    installHook(Stop::Exit, *bytes);
  } else if (auto once = budget("REPACK_TEST_FAIL_ONCE_AFTER")) {
    installHook(Stop::FailOnce, *once);
  } else if (auto always = budget("REPACK_TEST_FAIL_AFTER")) {
    installHook(Stop::FailAlways, *always);
  } else if (auto pauseAt = budget("REPACK_TEST_PAUSE_AFTER")) {
    installHook(Stop::Pause, *pauseAt);
  }
  const repack::Utf8Console console;
  return repack::runCommandLine(repack::utf8Arguments(argc, argv), std::cout);
}
