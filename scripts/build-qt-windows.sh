#!/usr/bin/env bash
# Builds a static Qt 5 for 64-bit Windows from Debian's own qtbase source
# package, once, into a cache outside the work tree. Debian ships no mingw Qt,
# and the window is linked against this one so that repack-GUI.exe needs no
# DLL beside it.
#
#   REPACK_GUI_CACHE  cache folder (default ~/.cache/repack-gui)
#   QT_BUILD_JOBS     parallel make jobs (default: the number of cores)
#
# Does nothing when the cache already holds a complete build of this Qt
# version with these options. With --prefix it builds nothing: it prints
# where that build lives, and fails when it is not complete.
set -euo pipefail

qt_version=5.15.8
cache=${REPACK_GUI_CACHE:-$HOME/.cache/repack-gui}
prefix=$cache/qt-$qt_version-mingw64-static
stamp=$prefix/.complete
jobs=${QT_BUILD_JOBS:-$(nproc)}
# The source and build tree of qtbase take a few GB; the installed prefix
# about 130 MB.
build_need_kb=$((6 * 1024 * 1024))
prefix_need_kb=$((1024 * 1024))

configure_options=(
  -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
  -release -static -static-runtime -opensource -confirm-license
  -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu -no-freetype
  -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz
  -no-feature-sql
  # Debian's tarball lacks wintab.h, so tablet events cannot be built.
  -no-feature-tabletevent
)
stamp_text="qtbase $qt_version ${configure_options[*]}"

. "$(dirname "${BASH_SOURCE[0]}")/debian-source.sh"
settle_cache "Qt $qt_version for Windows" "${1-}"

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

fail() { echo "build-qt-windows: $*" >&2; exit 1; }

free_kb() { df -Pk "$1" | awk 'NR == 2 { print $4 }'; }

check_space() {  # folder, kilobytes needed, what for
  local free
  free=$(free_kb "$1")
  [ "$free" -ge "$2" ] ||
    fail "$3 needs $(($2 / 1024 / 1024)) GB free in $1, but only $((free / 1024)) MB are free"
}

ensure_tools() {
  local missing=() package
  for package in dpkg-dev perl python3 make g++ g++-mingw-w64-x86-64-posix; do
    dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qx installed ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

mkdir -p "$cache"
work=$(mktemp -d "${TMPDIR:-/tmp}/repack-gui-qt.XXXXXX")
trap 'rm -rf "$work"' EXIT
check_space "$work" "$build_need_kb" "Building Qt $qt_version (about 7 minutes with 12 jobs, 40 minutes of processor time in all)"
check_space "$cache" "$prefix_need_kb" "The installed Qt $qt_version"

ensure_tools
ensure_source_entry qtbase-opensource-src

cd "$work"
# apt-get source checks the files against Debian's signed index.
apt-get source --only-source qtbase-opensource-src
source_dir=$(find "$work" -maxdepth 1 -type d -name "qtbase-opensource-src-$qt_version*" | head -n 1)
[ -n "$source_dir" ] ||
  fail "apt-get source did not give qtbase $qt_version; found: $(ls "$work")"

# The configure step names the compilers by their plain names; point those at
# the POSIX-threads variants, whose runtime the project's toolchain links.
mkdir "$work/compilers"
ln -s "$(command -v x86_64-w64-mingw32-gcc-posix)" "$work/compilers/x86_64-w64-mingw32-gcc"
ln -s "$(command -v x86_64-w64-mingw32-g++-posix)" "$work/compilers/x86_64-w64-mingw32-g++"
export PATH="$work/compilers:$PATH"

rm -rf "$prefix"
mkdir "$work/build"
cd "$work/build"
"$source_dir/configure" -prefix "$prefix" "${configure_options[@]}"
make -j"$jobs"
make install

# The licences go with the programs that link this Qt statically: Qt's own,
# and the notices of the third-party code built into QtCore and QtGui.
mkdir -p "$prefix/licenses"
cp "$source_dir/LICENSE.LGPL3" "$source_dir/LICENSE.GPL3" "$prefix/licenses/"
for notice in \
  zlib/LICENSE \
  libpng/LICENSE \
  libjpeg/LICENSE libjpeg/ijg-license.txt libjpeg/zlib-license.txt \
  pcre2/LICENCE \
  harfbuzz-ng/COPYING \
  double-conversion/LICENSE; do
  mkdir -p "$prefix/licenses/${notice%%/*}"
  cp "$source_dir/src/3rdparty/$notice" "$prefix/licenses/$notice"
done

printf '%s' "$stamp_text" >"$stamp"
echo "Built Qt $qt_version for Windows in $prefix"
