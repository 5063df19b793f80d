// The repack tool with a test-only way to stop it part way through a put:
// REPACK_TEST_STOP_AFTER=N ends the process at once after N bytes have
// been written (journal and image together), as a crash or power cut
// would; REPACK_TEST_FAIL_AFTER=N makes every write after N bytes fail.
// The shipped tool has no such switch.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "commands.h"
#include "io.h"

namespace {

std::size_t environmentCount(const char* name) {
  const char* value = std::getenv(name);
  return value ? static_cast<std::size_t>(std::stoull(value)) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool stop = std::getenv("REPACK_TEST_STOP_AFTER") != nullptr;
  const std::size_t budget = environmentCount(stop ? "REPACK_TEST_STOP_AFTER" : "REPACK_TEST_FAIL_AFTER");
  if (stop || std::getenv("REPACK_TEST_FAIL_AFTER") != nullptr) {
    repack::setWriteHook([left = budget, stop](std::size_t bytes) mutable {
      if (bytes <= left) {
        left -= bytes;
        return bytes;
      }
      if (stop && left == 0) {
        std::cout.flush();
        ::_exit(99);
      }
      const std::size_t allowed = left;
      left = 0;
      return allowed;
    });
  }
  return repack::runCommandLine(argc, argv, std::cout);
}
