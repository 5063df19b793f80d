#!/usr/bin/env bash
# Runs a command on a desktop of its own, as a user has it: a virtual X
# display with the openbox window manager, so that windows get a frame,
# focus and popups as they do for a person. Everything started here stops
# when the command ends.
#
# Usage: on-desktop.sh COMMAND [ARGUMENTS...]
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/repack-gui-desktop.XXXXXX")
display_server=
window_manager=
cleanup() {
  [ -z "$window_manager" ] || kill "$window_manager" 2>/dev/null || true
  [ -z "$display_server" ] || kill "$display_server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "error: $*" >&2
  exit 1
}

wait_for_file() {
  local tries
  for tries in $(seq 100); do
    [ -s "$1" ] && return
    sleep 0.1
  done
  fail "$2"
}

# 96 dots per inch, the scale of 100 %.
Xvfb -displayfd 3 -screen 0 1280x800x24 -dpi 96 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
display_server=$!
wait_for_file "$work/display" "Xvfb did not start"
export DISPLAY=:$(cat "$work/display")

# openbox runs its start-up command once it manages the screen.
openbox --sm-disable --startup "sh -c 'echo up > \"$work/openbox\"'" >/dev/null 2>&1 &
window_manager=$!
wait_for_file "$work/openbox" "openbox did not start"

QT_QPA_PLATFORM=xcb "$@"
