// The requests to stop that a user or the desktop sends (Ctrl-C, closing
// the terminal, logging out): while a put writes they are noted instead of
// ending the program at once, so that the write in progress ends and the
// image is restored, or the put completed, before it stops.
#pragma once

#include <stdexcept>
#include <string>

namespace repack {

// While one lives, SIGINT, SIGTERM and SIGHUP (on Windows the console's
// Ctrl-C, Ctrl-Break, close, logoff and shutdown events) are noted. A
// second one while the first is being handled is noted too and changes
// nothing. On Windows a close, logoff or shutdown event ends the program
// once its handler returns, so the handler waits for this to end (the
// system allows it a few seconds).
class InterruptNoting {
 public:
  InterruptNoting();
  ~InterruptNoting();
  InterruptNoting(const InterruptNoting&) = delete;
  InterruptNoting& operator=(const InterruptNoting&) = delete;
};

#ifdef _WIN32
// Whether an InterruptNoting lives: the program then stops its own way.
// (On POSIX a signal's handler says as much.)
bool interruptsAreNoted();
#endif

// The request noted first, as the user knows it ("SIGTERM", "Ctrl-C"), or
// an empty string.
std::string interruptNoted();

// Thrown where the put stops for a request noted.
class Interrupted : public std::runtime_error {
 public:
  explicit Interrupted(const std::string& request) : std::runtime_error("interrupted by " + request), request_(request) {}
  const std::string& request() const { return request_; }

 private:
  std::string request_;
};

// Throws Interrupted when a request has been noted.
void stopIfInterrupted();

}  // namespace repack
