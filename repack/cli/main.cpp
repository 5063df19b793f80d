#include <iostream>

#include "cli/commands.h"
#include "platform/io.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Chunk buffers of a megabyte come and go for every file a put compares or
// an extract writes. glibc would give each back to the system when freed
// and fault in fresh pages for the next (0.7 s of a put --tree over 2,000
// files); keeping freed memory costs only the few buffers in use at once.
void keepFreedChunks() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  keepFreedChunks();
  const repack::Utf8Console console;
  return repack::runCommandLine(repack::utf8Arguments(argc, argv), std::cout);
}
