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
// And counting the writes themselves (each system write to the journal or
// the image, a rollback's too):
//   REPACK_TEST_COUNT_WRITES=1     prints "writes N" on standard error at
//                                  the end, so that a test can spread its
//                                  stops over a run it counted;
//   REPACK_TEST_SIGNAL_AT_WRITE=N  sends the process REPACK_TEST_SIGNAL
//                                  (KILL, TERM, INT or HUP) at write N:
//                                  KILL ends it before that write, TORN
//                                  (a KILL too) once it has written half
//                                  of it, cut at a 512-byte boundary; any
//                                  other is caught while it goes on, and
//                                  is sent again at every write after it
//                                  (a rollback's too).
// The shipped tool has no such switch.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "platform/io.h"
#include "platform/io_internal.h"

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

constexpr int kTorn = -1;  // killed half way through the write

// Ends the process at once, as a kill does. Windows has no SIGKILL, and
// its console events do not come through raise(): there only KILL and
// TORN are offered.
#ifdef _WIN32
constexpr int kKill = -2;
[[noreturn]] void die() { std::_Exit(128 + 9); }
#else
constexpr int kKill = SIGKILL;
[[noreturn]] void die() {
  std::raise(SIGKILL);
  std::_Exit(128 + 9);  // not reached
}
#endif

int signalNamed(const std::string& name) {
  if (name == "KILL") return kKill;
  if (name == "TORN") return kTorn;
#ifndef _WIN32
  if (name == "TERM") return SIGTERM;
  if (name == "INT") return SIGINT;
  if (name == "HUP") return SIGHUP;
#endif
  std::cerr << "unknown REPACK_TEST_SIGNAL " << name << "\n";
  std::_Exit(98);
}

std::uint64_t writesSeen = 0;

void installSignalHook(std::uint64_t atWrite, int signal) {
  repack::setWriteHook([atWrite, signal, dying = false](std::uint64_t offset, std::size_t bytes) mutable -> std::size_t {
    ++writesSeen;
    if (dying) die();  // the rest of the torn write never comes
    if (signal == kKill && writesSeen == atWrite) die();
    if (signal != kTorn && signal != kKill) {
      if (writesSeen >= atWrite) std::raise(signal);
      return bytes;
    }
    if (signal != kTorn || writesSeen != atWrite) return bytes;
    const std::uint64_t tornEnd = (offset + bytes / 2) / kTornAt * kTornAt;
    if (tornEnd <= offset) die();
    dying = true;
    return static_cast<std::size_t>(tornEnd - offset);
  });
}

void installCountHook() {
  repack::setWriteHook([](std::uint64_t, std::size_t bytes) -> std::size_t {
    ++writesSeen;
    return bytes;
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
  } else if (auto atWrite = budget("REPACK_TEST_SIGNAL_AT_WRITE")) {
    const char* name = std::getenv("REPACK_TEST_SIGNAL");
    installSignalHook(*atWrite, signalNamed(name ? name : "KILL"));
  } else if (std::getenv("REPACK_TEST_COUNT_WRITES")) {
    installCountHook();
  }
  const repack::Utf8Console console;
  const int status = repack::runCommandLine(repack::utf8Arguments(argc, argv), std::cout);
  if (std::getenv("REPACK_TEST_COUNT_WRITES")) std::cerr << "writes " << writesSeen << std::endl;
  return status;
}
