# Shared by the scripts that build a library for Windows from Debian's own
# source package: their cache, and finding an apt entry to fetch source
# packages from. Sourced; the caller defines fail() and as_root before it
# fetches anything.

# The apt entries that serve this Debian release, as deb-src entries. Entries
# of other vendors' repositories name other suites and are left out.
source_entries() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  [ -n "$codename" ] || fail "cannot tell this Debian release from /etc/os-release"
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk -v codename="$codename" '
      function flush() {
        if (stanza != "" && types ~ /(^| )deb( |$)/ && suites ~ ("(^| )" codename "(-[a-z]+)?( |$)"))
          printf "%s\n", stanza
        stanza = ""; types = ""; suites = ""
      }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      /^Types:/ { types = $0; sub(/^Types:[[:space:]]*/, "", types); $0 = "Types: deb-src" }
      /^Suites:/ { suites = $0; sub(/^Suites:[[:space:]]*/, "", suites) }
      { stanza = stanza $0 "\n" }
      END { flush() }
    ' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk -v codename="$codename" '
      $1 == "deb" {
        rest = $0
        sub(/^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?/, "", rest)
        split(rest, field, /[[:space:]]+/)
        if (field[2] ~ ("^" codename "(-[a-z]+)?$")) { sub(/^deb/, "deb-src"); print }
      }
    ' "$file"
  done
}

# Makes sure apt can fetch the source package $1, adding deb-src entries
# beside the deb entries of this release when it cannot.
ensure_source_entry() {
  if apt-get source --print-uris "$1" >/dev/null 2>&1; then
    return
  fi
  local entries
  entries=$(source_entries)
  [ -n "$entries" ] || fail "found no apt entry for this Debian release to derive a deb-src entry from"
  local target=/etc/apt/sources.list.d/repack-gui-src.sources
  grep -q '^Types:' <<<"$entries" || target=/etc/apt/sources.list.d/repack-gui-src.list
  echo "Adding source entries to $target"
  printf '%s\n' "$entries" | "${as_root[@]}" tee "$target" >/dev/null
  "${as_root[@]}" apt-get update
}

# The cache is complete when $stamp holds $stamp_text. With --prefix (the
# script's first argument, passed on) this prints $prefix and ends the
# script, failing when the build is not complete; without it, a complete
# cache ends the script, saying that WHAT is built already.
settle_cache() {  # WHAT [--prefix]
  local complete=false
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$stamp_text" ] && complete=true
  if [ "${2-}" = --prefix ]; then
    echo "$prefix"
    $complete
    exit
  fi
  if $complete; then
    echo "$1 is already built in $prefix"
    exit 0
  fi
}
