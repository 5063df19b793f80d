#!/usr/bin/env bash
# Cross-builds the repack tool for 64-bit Windows with mingw-w64 into
# build-windows/: bin/repack.exe, a single program that needs no DLL beside
# it (and bin/repack_killable.exe, the tests' twin that can be stopped).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cmake -S "$root/repack" -B "$root/build-windows" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build-windows" --parallel "$(nproc)"
