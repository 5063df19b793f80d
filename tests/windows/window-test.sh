#!/usr/bin/env bash
# The window cross-built for Windows, driven as a user would: under Wine,
# with Wine's own display driver on a virtual X display, typing into the
# fields and pressing the buttons with xdotool. Each case runs in a folder of
# its own holding repack-GUI.exe and bin/repack.exe, with a display of its own,
# and stops every Wine program of the prefix when it ends.
#
# Usage: window-test.sh CASE WINDOWS_BUILD TOOL   (WINEPREFIX set by the caller)
set -euo pipefail
case_name=$1
windows_build=$2
windows_tool=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/repack-gui-window.XXXXXX")
display_server=
scaled=
cleanup() {
  # The prefix is shared with the other cases: they run at 100 %.
  [ -z "$scaled" ] || set_log_pixels 96 || true
  wineserver -k 2>/dev/null || true
  [ -z "$display_server" ] || kill "$display_server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($case_name): $*" >&2
  if [ -f "$work/log.txt" ]; then
    echo "log.txt:" >&2
    cat "$work/log.txt" >&2
  fi
  exit 1
}

start_display() {
  local number_file=$work/display
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  display_server=$!
  local tries
  for tries in $(seq 50); do
    [ -s "$number_file" ] && break
    sleep 0.1
  done
  [ -s "$number_file" ] || fail "Xvfb did not start"
  export DISPLAY=:$(cat "$number_file")
}

install_programs() {
  mkdir -p "$work/bin"
  cp "$windows_build/repack-GUI.exe" "$work/"
  cp "$windows_tool" "$work/bin/repack.exe"
}

# The name Windows programs under Wine know a file of this system by.
windows_path() {
  local path=Z:$1
  echo "${path//\//\\}"
}

# Waits up to 90 seconds for a top-level window whose title matches the
# regular expression, and prints its id.
wait_window() {
  local id tries
  for tries in $(seq 900); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
    if [ -n "$id" ]; then
      echo "$id"
      return
    fi
    sleep 0.1
  done
  fail "no window titled like '$1' appeared"
}

# Waits up to 90 seconds until the log holds a line matching the pattern.
wait_log() {
  local tries
  for tries in $(seq 900); do
    grep -qE -- "$1" "$work/log.txt" 2>/dev/null && return
    sleep 0.1
  done
  fail "log.txt holds no line matching '$1'"
}

expect_log() {
  grep -qF -- "$1" "$work/log.txt" || fail "log.txt lacks '$1'"
}

start_window() {
  (cd "$work" && exec wine repack-GUI.exe >"$work/window-output.txt" 2>&1) &
  window_process=$!
  window=$(wait_window '^repack-GUI$')
  xdotool windowfocus --sync "$window"
}

# Alt+F4, as a user closes it; the program must then end by itself.
close_window() {
  xdotool windowfocus --sync "$1"
  xdotool key alt+F4
}

expect_window_program_ends() {
  local tries
  for tries in $(seq 300); do
    if ! kill -0 "$window_process" 2>/dev/null; then
      wait "$window_process" || fail "the window program ended with status $?"
      return
    fi
    sleep 0.1
  done
  fail "the window program did not end after its window was closed"
}

# Focus starts in the ISO File field; the tab chain follows the layout: ISO
# File, its Browse, Directory & File to Replace, Host File, its Browse,
# Import!.
type_into_fields() {
  xdotool type --delay 10 -- "$1"
  xdotool key --delay 50 Tab Tab
  xdotool type --delay 10 -- "$2"
  xdotool key Tab
  xdotool type --delay 10 -- "$3"
}

press_import() {
  xdotool key --delay 50 Tab Tab space
}

# A disc holding DATA/LOGO.INT and, after it, DATA/MORE.BIN, and a host file
# of the given size, in a folder with a space in its name.
make_disc() {
  discs="$work/my discs"
  mkdir -p "$discs/tree/DATA"
  head -c 6000 /dev/urandom >"$discs/tree/DATA/LOGO.INT"
  head -c 4000 /dev/urandom >"$discs/tree/DATA/MORE.BIN"
  genisoimage -quiet -R -J -o "$discs/disc one.iso" "$discs/tree"
  head -c "$1" /dev/urandom >"$discs/new logo.int"
}

expect_logo_is_host_file() {
  isoinfo -i "$discs/disc one.iso" -x '/DATA/LOGO.INT;1' >"$work/read-back" ||
    fail "isoinfo cannot read the image back"
  cmp -s "$work/read-back" "$discs/new logo.int" ||
    fail "DATA/LOGO.INT in the image is not the host file"
}

case_program() {
  local program=$windows_build/repack-GUI.exe
  "$(dirname "$0")/check-imports.sh" "$program"
  local headers
  headers=$(x86_64-w64-mingw32-objdump -p "$program")
  grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" ||
    fail "repack-GUI.exe is not a GUI program: a console would open with the window"
  local resources
  resources=$(x86_64-w64-mingw32-windres -i "$program" -O rc)
  grep -q 'ICON' <<<"$resources" || fail "repack-GUI.exe has no icon"
  grep -q 'VALUE "ProductName", "repack-GUI"' <<<"$resources" || fail "repack-GUI.exe has no version resource"
}

case_starts() {
  start_display
  install_programs
  start_window
  # Written in text mode, so its lines end in CR LF as Windows' text files do.
  wait_log $'INFO\\] - repack-GUI started\r$'
  grep -qx -- $'--- SEPARATOR ---\r' "$work/log.txt" || fail "log.txt has no separator"
  close_window "$window"
  expect_window_program_ends
  expect_log "INFO] - repack-GUI closing"
}

# The window asks before the file moves, and the move makes the "Done!" box
# carry the tool's warning.
case_import() {
  start_display
  install_programs
  make_disc 20000
  start_window
  local image host
  image=$(windows_path "$discs/disc one.iso")
  host=$(windows_path "$discs/new logo.int")
  type_into_fields "$image" DATA/LOGO.INT "$host"
  press_import
  local question done_box
  question=$(wait_window '^File will move$')
  xdotool windowfocus --sync "$question"
  xdotool key alt+m
  done_box=$(wait_window '^Done!$')
  expect_logo_is_host_file
  expect_log "INFO] - Running repack with executable $(windows_path "$work" | tr '\\' /)/bin/repack.exe and with arguments: put $image DATA/LOGO.INT $host"
  expect_log "REPACK] - warning: $image: /DATA/LOGO.INT moves from LBA"
  expect_log "INFO] - repack completed running with no issues"
  xdotool windowfocus --sync "$done_box"
  xdotool key Return
  close_window "$window"
  expect_window_program_ends
}

case_console() {
  start_display
  install_programs
  start_window
  # Main is the menu bar's first entry, Console its first item.
  xdotool mousemove --window "$window" 20 10 click 1
  sleep 0.5
  xdotool key Down Return
  local console
  console=$(wait_window '^repack-GUI Console$')
  close_window "$console"
  close_window "$window"
  expect_window_program_ends
  expect_log "INFO] - repack-GUI closing"
}

# At 125 % and 150 % (Windows' LogPixels 120 and 144) the window is 1.25
# and 1.5 times its logical 621 x 252, and so is a box: the text grows with
# the form instead of being cut. With REPACK_GUI_SCREENSHOTS naming a folder,
# each step's screen goes there as an xwd file.
expect_size_about() {
  local id=$1 width=$2 height=$3 geometry
  geometry=$(xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: //p')
  local got_width=${geometry%x*} got_height=${geometry#*x}
  # The frame Wine draws adds a little.
  [ "$got_width" -ge "$width" ] && [ "$got_width" -le $((width + 40)) ] &&
    [ "$got_height" -ge "$height" ] && [ "$got_height" -le $((height + 80)) ] ||
    fail "a window of ${geometry}, not about ${width}x${height}"
}

screenshot() {
  [ -z "${REPACK_GUI_SCREENSHOTS:-}" ] || xwd -root -silent >"$REPACK_GUI_SCREENSHOTS/wine-$1.xwd"
}

set_log_pixels() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
    /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wineserver -w
}

case_scaling() {
  start_display
  install_programs
  local dpi box
  for dpi in 120 144; do
    scaled=1
    set_log_pixels "$dpi"
    start_window
    expect_size_about "$window" $((621 * dpi / 96)) $((252 * dpi / 96))
    screenshot "$dpi-window"
    # Return in the empty ISO File field: the box about the ISO.
    xdotool key Return
    box=$(wait_window '^Error opening file\.$')
    sleep 2
    screenshot "$dpi-box"
    xdotool windowfocus --sync "$box"
    xdotool key Return
    close_window "$window"
    expect_window_program_ends
  done
}

# With arguments: no window, the tool's lines and status, for paths that are
# not ASCII and longer than Windows' old 260-character limit, one from the
# current drive's root and one relative to the working folder. Then from
# cmd.exe on a terminal, where only the attached console carries the lines.
case_command_line() {
  start_display
  install_programs
  local folder="$work/Ünïcødé диск"
  while [ ${#folder} -lt 280 ]; do folder+=/a-long-folder-name; done
  mkdir -p "$folder/tree/DATA"
  head -c 6000 /dev/urandom >"$folder/tree/DATA/LOGO.INT"
  genisoimage -quiet -R -J -o "$folder/disc.iso" "$folder/tree"
  head -c 5000 /dev/urandom >"$folder/ßmall.int"
  local image host output status=0
  image=$(windows_path "$folder/disc.iso")
  image=${image#Z:}
  host=${folder#"$work/"}/ßmall.int
  host=${host//\//\\}
  output=$(cd "$work" && wine repack-GUI.exe put "$image" DATA/LOGO.INT "$host" 2>&1) || status=$?
  [ "$status" -eq 0 ] || fail "put ended with status $status: $output"
  grep -qF "$image: replaced DATA/LOGO.INT with $host (5000 bytes)" <<<"$output" ||
    fail "the tool's line is missing from: $output"
  isoinfo -i "$folder/disc.iso" -x '/DATA/LOGO.INT;1' | cmp -s - "$folder/ßmall.int" ||
    fail "DATA/LOGO.INT in the image is not the host file"

  status=0
  output=$(cd "$work" && wine repack-GUI.exe put "$image" DATA/NONE.INT "$host" 2>&1) || status=$?
  [ "$status" -eq 4 ] || fail "a missing path ended with status $status, not the tool's 4"
  grep -qF "error: $image: DATA/NONE.INT not found" <<<"$output" || fail "the tool's error is missing from: $output"
  [ "$(grep -c 'repack-GUI started' "$work/log.txt")" -eq 2 ] || fail "each start must log its start entry"
  ! grep -q 'closing' "$work/log.txt" || fail "command-line mode logged a closing entry"

  cp "$folder/disc.iso" "$work/disc.iso"
  cp "$folder/ßmall.int" "$work/host.int"
  status=0
  script -qec "cd '$work' && wine cmd /c start /wait repack-GUI.exe put disc.iso DATA/NONE.INT host.int" \
    /dev/null >"$work/terminal.txt" 2>&1 </dev/null || status=$?
  [ "$status" -eq 4 ] || fail "start /wait from cmd.exe gave status $status, not the tool's 4"
  grep -qF "error: disc.iso: DATA/NONE.INT not found" "$work/terminal.txt" ||
    fail "the tool's line did not reach cmd.exe's console: $(cat "$work/terminal.txt")"
}

"case_$case_name"
