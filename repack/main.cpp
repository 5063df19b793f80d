#include <iostream>

#include "commands.h"

int main(int argc, char** argv) { return repack::runCommandLine(argc, argv, std::cout); }
