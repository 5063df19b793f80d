// Requests to stop on Windows: the console's control events.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>

#include "platform/interrupt.h"

namespace repack {

namespace {

std::atomic<DWORD> noted{0};
constexpr DWORD kNone = 0;
HANDLE ended = nullptr;  // set when the noting ends: the put has restored or completed the image
std::atomic<bool> noting{false};

// The event number plus one, so that Ctrl-C (0) is not taken for none.
BOOL WINAPI note(DWORD event) {
  DWORD none = kNone;
  noted.compare_exchange_strong(none, event + 1);
  // These end the program when the handler returns: wait until the image
  // is safe, as long as the system lets us.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    ::WaitForSingleObject(ended, INFINITE);
  }
  return TRUE;
}

}  // namespace

InterruptNoting::InterruptNoting() {
  noted = kNone;
  ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(note, TRUE);
  noting = true;
}

InterruptNoting::~InterruptNoting() {
  noting = false;
  ::SetEvent(ended);
  ::SetConsoleCtrlHandler(note, FALSE);
}

bool interruptsAreNoted() { return noting; }

std::string interruptNoted() {
  switch (noted.load()) {
    case kNone: return {};
    case CTRL_C_EVENT + 1: return "Ctrl-C";
    case CTRL_BREAK_EVENT + 1: return "Ctrl-Break";
    case CTRL_CLOSE_EVENT + 1: return "the console's closing";
    case CTRL_LOGOFF_EVENT + 1: return "logging off";
    default: return "shutting down";
  }
}

void stopIfInterrupted() {
  if (noted.load() != kNone) throw Interrupted(interruptNoted());
}

}  // namespace repack
