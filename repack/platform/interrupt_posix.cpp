// Requests to stop on POSIX systems: signals.
#include <signal.h>

#include <array>

#include "platform/interrupt.h"

namespace repack {

namespace {

constexpr std::array<int, 3> kStopSignals{SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t noted = 0;

void note(int signal) {
  if (noted == 0) noted = signal;
}

std::array<struct sigaction, kStopSignals.size()> previous{};

}  // namespace

InterruptNoting::InterruptNoting() {
  noted = 0;
  struct sigaction action {};
  action.sa_handler = note;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a read or write under way goes on
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) ::sigaction(kStopSignals[i], &action, &previous[i]);
}

InterruptNoting::~InterruptNoting() {
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) ::sigaction(kStopSignals[i], &previous[i], nullptr);
}

std::string interruptNoted() {
  switch (noted) {
    case 0: return {};
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(noted);
  }
}

void stopIfInterrupted() {
  if (noted != 0) throw Interrupted(interruptNoted());
}

}  // namespace repack
