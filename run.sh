#!/usr/bin/env bash
# Sets the project up if needed, builds it, and starts the window in build/,
# where bin/repack.exe lives, with a sample image to try an import on.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/setup.sh"
"$root/scripts/make-sample.sh" "$root/build"
cd "$root/build"
exec ./repack-gui
