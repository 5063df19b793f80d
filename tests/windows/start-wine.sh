#!/usr/bin/env bash
# Starts Wine in the build folder's own prefix (made on the first run) and
# keeps its server up for the Wine tests that follow, after checking that
# the cross-built tool runs. Fails, saying why, when Wine cannot start.
set -uo pipefail
tool=$1
if ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
  echo "error: wine is not installed; the Windows tests need the wine and wine64 packages (scripts/deps.txt)" >&2
  exit 1
fi
mkdir -p "$WINEPREFIX"
# The server stays up 60 seconds past its last program, so that the tests
# do not start it and Wine's own services again each time. They outlive
# this script, so they get no output of ours to hold open.
wineserver -p60 </dev/null >/dev/null 2>&1 || { echo "error: wineserver cannot start in $WINEPREFIX" >&2; exit 1; }
said="$WINEPREFIX/version.txt"
# A new prefix sets itself up on the first start, which on a busy machine
# can outlast that start: try again a few times before giving up.
for attempt in 1 2 3; do
  wine "$tool" --version </dev/null >"$said" 2>/dev/null
  version=$(cat "$said")
  [ "${version%% *}" = repack ] && break
  sleep 3
done
if [ "${version%% *}" != repack ]; then
  echo "error: wine cannot start $tool here (prefix $WINEPREFIX); the Windows tests cannot run" >&2
  exit 1
fi
echo "wine runs $version"
