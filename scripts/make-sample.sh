#!/usr/bin/env bash
# Prepares a small disc image and a replacement file in the given folder, so a
# new user can try an import at once. Leaves existing files alone.
set -euo pipefail
dir=${1:?usage: make-sample.sh FOLDER}
mkdir -p "$dir"
cd "$dir"
if [ ! -e sample.iso ]; then
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' EXIT
  mkdir -p "$tree/DATA" "$tree/MOVIES"
  head -c 6000 /dev/zero | tr '\0' 'L' > "$tree/DATA/LOGO.INT"
  printf 'sample title screen\n' > "$tree/DATA/TITLE.WP2"
  head -c 20000 /dev/zero | tr '\0' 'M' > "$tree/MOVIES/INTRO.XTR"
  printf 'A sample disc for repack-GUI.\n' > "$tree/README.TXT"
  genisoimage -quiet -V SAMPLE -o sample.iso "$tree"
fi
if [ ! -e NEWLOGO.INT ]; then
  head -c 5000 /dev/zero | tr '\0' 'N' > NEWLOGO.INT
fi
