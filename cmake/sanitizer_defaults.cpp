// Linked into every program of a -DREPACK_SANITIZE=ON build. The leak
// check stops the program's threads through ptrace, which a program that
// strace already traces (as the fault tests run the tool) cannot use; it
// would fail such a run. There it is off; every other check stays.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool startsWith(const char* text, const char* prefix) {
  while (*prefix != '\0' && *text == *prefix) ++text, ++prefix;
  return *prefix == '\0';
}

// Read with system calls and loops only: this runs inside the sanitizers'
// set-up, before their shadow memory and their wrappers of the C library
// work (so this file is built without them).
bool traced() {
  const long file = syscall(SYS_openat, AT_FDCWD, "/proc/self/status", O_RDONLY);
  if (file < 0) return false;
  static char status[4096];
  const long length = syscall(SYS_read, file, status, sizeof status - 1);
  syscall(SYS_close, file);
  if (length <= 0) return false;
  status[length] = '\0';
  for (const char* line = status; *line != '\0'; ++line) {
    if ((line == status || line[-1] == '\n') && startsWith(line, "TracerPid:")) {
      const char* value = line + sizeof "TracerPid:" - 1;
      while (*value == ' ' || *value == '\t') ++value;
      return *value != '0';
    }
  }
  return false;
}

}  // namespace

extern "C" const char* __lsan_default_options() { return traced() ? "detect_leaks=0" : ""; }
