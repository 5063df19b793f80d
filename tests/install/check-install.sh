#!/usr/bin/env bash
# Checks what a packager ships, from a finished build folder:
#   check-install.sh install BUILD   cmake --install into a scratch DESTDIR:
#       the files, a valid desktop entry, manual pages groff renders without
#       a warning, and an import by the installed window started from an
#       empty folder, its tool found beside it;
#   check-install.sh package BUILD   cpack -G DEB into a scratch folder: the
#       same files in the package, and Depends worked out from the programs.
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

installed=(
  usr/bin/repack
  usr/bin/repack-gui
  usr/share/applications/repack-gui.desktop
  usr/share/icons/hicolor/scalable/apps/repack-gui.svg
  usr/share/man/man1/repack.1
  usr/share/man/man1/repack-gui.1
  usr/share/doc/repack-gui/copyright
)

fail() {
  echo "error: $*" >&2
  exit 1
}

check_files() {
  local root=$1
  for file in "${installed[@]}"; do
    [ -f "$root/$file" ] || fail "$file is not installed"
  done
  grep -qx 'License: GPL-3+' "$root/usr/share/doc/repack-gui/copyright" \
    || fail "the copyright file names no licence"
  for program in usr/bin/repack usr/bin/repack-gui; do
    [ -x "$root/$program" ] || fail "$program is not executable"
  done
}

check_desktop_entry() {
  desktop-file-validate "$1/usr/share/applications/repack-gui.desktop" \
    || fail "desktop-file-validate refuses repack-gui.desktop"
}

check_manual_pages() {
  local page warnings
  for page in repack.1 repack-gui.1; do
    # As lintian checks them: groff's warnings go to standard error.
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
      man --warnings -E UTF-8 -l -Tutf8 -Z "$1/usr/share/man/man1/$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page: $warnings"
  done
}

# The tool's manual page names every option its --help gives, so that
# one added to the tool is not left out of the page.
check_manual_options() {
  local source options option
  source=$(cat "$1/usr/share/man/man1/repack.1")
  options=$("$1/usr/bin/repack" --help | sed -n 's/^usage: //p' | grep -oE -- '--?[A-Za-z][-A-Za-z]*' | sort -u)
  for option in $options; do
    [[ "$source" == *"${option//-/\\-}"* ]] || fail "repack.1 does not name $option, which repack --help gives"
  done
}

# The installed window in command-line mode, started where no bin/repack.exe
# is, runs the installed tool beside it on a real image.
check_import() {
  local bin=$1/usr/bin
  mkdir -p "$scratch/disc/DATA" "$scratch/empty"
  printf 'old logo\n' > "$scratch/disc/DATA/LOGO.INT"
  genisoimage -quiet -o "$scratch/disc.iso" "$scratch/disc"
  printf 'new logo, longer than the old one\n' > "$scratch/NEWLOGO.INT"
  (cd "$scratch/empty" && QT_QPA_PLATFORM=offscreen "$bin/repack-gui" put \
    "$scratch/disc.iso" DATA/LOGO.INT "$scratch/NEWLOGO.INT") \
    || fail "the installed repack-gui could not import from an empty folder"
  "$bin/repack" get "$scratch/disc.iso" DATA/LOGO.INT "$scratch/LOGO.INT" >/dev/null
  cmp "$scratch/NEWLOGO.INT" "$scratch/LOGO.INT" || fail "the import left DATA/LOGO.INT unchanged"
}

check_depends() {
  local depends
  depends=$(dpkg-deb -f "$1" Depends)
  for library in libqt5widgets5 libstdc++6; do
    [[ "$depends" == *"$library "* ]] || fail "Depends lacks $library: $depends"
  done
}

case $mode in
  install)
    DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >/dev/null
    check_files "$scratch/root"
    check_desktop_entry "$scratch/root"
    check_manual_pages "$scratch/root"
    check_manual_options "$scratch/root"
    check_import "$scratch/root"
    ;;
  package)
    (cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null)
    package=$(echo "$scratch"/out/*.deb)
    [ -f "$package" ] || fail "cpack -G DEB made no package"
    dpkg-deb -x "$package" "$scratch/root"
    check_files "$scratch/root"
    check_depends "$package"
    ;;
  *)
    fail "usage: check-install.sh install|package BUILD"
    ;;
esac
echo "$mode: ok"
