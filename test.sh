#!/usr/bin/env bash
# Sets the project up if needed, builds it, and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/setup.sh"
cd "$root/build"
ctest --output-on-failure --parallel "$(nproc)" "$@"
