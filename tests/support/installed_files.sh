# Sourced by the install and package tests: checks that an installed tree holds both
# programs, their menu entries and every size of their icons. Failures are counted in
# $failures and each is printed; the caller decides the exit status.

icon_sizes=(16 22 24 32 48 64 128 256)
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The value of a key in the [Desktop Entry] group of a .desktop file.
entry_value() {
  sed -n "/^\[Desktop Entry\]/,/^\[/s/^$1=//p" "$2" | head -n 1
}

check_program() {
  local file=$1
  [ -x "$file" ] || { fail "$file is missing or not executable"; return; }
  # A path into the build tree would load the wrong libraries, or none once it is gone.
  if readelf --dynamic "$file" | grep -Eq '\((RPATH|RUNPATH)\)'; then
    fail "$file carries a run path: $(readelf --dynamic "$file" | grep -E 'R(UN)?PATH')"
  fi
}

check_icon() {
  local hicolor=$1/share/icons/hicolor name=$2 size png svg
  for size in "${icon_sizes[@]}"; do
    png=$hicolor/${size}x${size}/apps/$name.png
    file --brief "$png" | grep -q "^PNG image data, $size x $size," ||
      fail "$png is not a $size x $size PNG: $(file --brief "$png")"
  done
  svg=$hicolor/scalable/apps/$name.svg
  file --brief "$svg" | grep -q "SVG" || fail "$svg is not an SVG: $(file --brief "$svg")"
}

# The entry must be valid, and what it starts and shows must be installed beside it.
check_entry() {
  local prefix=$1 file=$2 exec icon
  [ -f "$file" ] || { fail "$file is missing"; return; }
  desktop-file-validate "$file" || fail "$file is not a valid desktop entry"
  [ "$(entry_value Terminal "$file")" = false ] || fail "$file does not say Terminal=false"
  exec=$(entry_value Exec "$file")
  [ -x "$prefix/bin/${exec%% *}" ] ||
    fail "$file starts '$exec', which is not installed in $prefix/bin"
  icon=$(entry_value Icon "$file")
  [ -n "$icon" ] || fail "$file names no icon"
  check_icon "$prefix" "$icon"
}

check_installed() {
  local prefix=$1 program entry
  for program in Client Server; do
    check_program "$prefix/bin/$program"
  done
  for entry in xfer-client xfer-server; do
    check_entry "$prefix" "$prefix/share/applications/$entry.desktop"
  done
}
