#include <iostream>

#include "commands.h"
#include "io.h"

int main(int argc, char** argv) {
  const repack::Utf8Console console;
  return repack::runCommandLine(repack::utf8Arguments(argc, argv), std::cout);
}
