#!/usr/bin/env bash
# Builds a static liblzma for 64-bit Windows from Debian's own xz-utils
# source package, once, into a cache outside the work tree (as
# build-qt-windows.sh builds Qt): Debian ships no mingw liblzma, and the
# Windows tool decodes xdelta3's LZMA sections with it. About 30 seconds
# on 2 cores; only the library is built, with xz-utils' own CMake build.
#
#   REPACK_GUI_CACHE  cache folder (default ~/.cache/repack-gui)
#
# Does nothing when the cache already holds a complete build. With
# --prefix it builds nothing: it prints where that build lives, and fails
# when it is not complete.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

xz_version=5.4.1
cache=${REPACK_GUI_CACHE:-$HOME/.cache/repack-gui}
prefix=$cache/xz-$xz_version-mingw64-static
stamp=$prefix/.complete
stamp_text="xz-utils $xz_version liblzma static $(sha256sum "$root/cmake/mingw-w64-x86_64.cmake" | cut -c1-16)"

. "$root/scripts/debian-source.sh"
settle_cache "liblzma $xz_version for Windows" "${1-}"

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
fail() { echo "build-lzma-windows: $*" >&2; exit 1; }

ensure_source_entry xz-utils
mkdir -p "$cache"
work=$(mktemp -d "${TMPDIR:-/tmp}/repack-gui-xz.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# apt-get source checks the files against Debian's signed index.
apt-get source --only-source xz-utils >/dev/null 2>&1 || fail "apt-get source xz-utils failed"
source_dir=$(find "$work" -maxdepth 1 -type d -name "xz-utils-$xz_version*" | head -n 1)
[ -n "$source_dir" ] || fail "apt-get source did not give xz-utils $xz_version; found: $(ls "$work")"

rm -rf "$prefix"
log=$work/build.log
{
  cmake -S "$source_dir" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" &&
    cmake --build "$work/build" --parallel "$(nproc)" --target liblzma &&
    cmake --install "$work/build" --component liblzma_Development
} >"$log" 2>&1 || { cat "$log" >&2; fail "building liblzma failed (its output above)"; }
mkdir -p "$prefix/licenses"
cp "$source_dir/COPYING" "$prefix/licenses/liblzma-COPYING.txt"
printf '%s' "$stamp_text" >"$stamp"
echo "Built liblzma $xz_version for Windows in $prefix"
