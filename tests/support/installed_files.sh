# Sourced by the install and package tests: checks that an installed tree holds both
# programs, the commands that start them, their manual pages, menu entries, software-centre
# entries and every size of their icons. Failures are counted in $failures and each is
# printed; the caller decides the exit status.

icon_sizes=(16 22 24 32 48 64 128 256)
# Each program, its command, and the application ID that names its menu entry, icon and
# software-centre entry alike.
apps=(
  Client:line-transfer-client:org.linetransfer.Client
  Server:line-transfer-server:org.linetransfer.Server
)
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

check_command() {
  local command=$1 program=$2
  [ -x "$command" ] || { fail "$command is missing or not executable"; return; }
  [ "$(readlink -f "$command")" = "$(readlink -f "$program")" ] ||
    fail "$command starts $(readlink -f "$command"), not $program"
}

# man reports what groff finds wrong in a page only as warnings on its error output.
check_manual() {
  local man1=$1/share/man/man1 command=$2 page warnings
  page=$(find "$man1" -maxdepth 1 -name "$command.1*" 2>/dev/null | head -n 1)
  [ -n "$page" ] || { fail "$man1 holds no manual page for $command"; return; }
  warnings=$(man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
    fail "man cannot format $page"
  [ -z "$warnings" ] || fail "$page draws warnings: $warnings"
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

# The entry must be valid, be named in the menu as the program's window alone would not be
# ("Client" says nothing among a desktop's other programs), start the command and show the
# icon of its own ID.
check_entry() {
  local prefix=$1 id=$2 command=$3 program=$4 file exec icon
  file=$prefix/share/applications/$id.desktop
  [ -f "$file" ] || { fail "$file is missing"; return; }
  desktop-file-validate "$file" || fail "$file is not a valid desktop entry"
  [ "$(entry_value Name "$file")" = "Line Transfer $program" ] ||
    fail "$file names the program '$(entry_value Name "$file")' in the menu"
  [ "$(entry_value Terminal "$file")" = false ] || fail "$file does not say Terminal=false"
  exec=$(entry_value Exec "$file")
  [ "${exec%% *}" = "$command" ] || fail "$file starts '$exec', not $command"
  icon=$(entry_value Icon "$file")
  [ "$icon" = "$id" ] || fail "$file shows the icon '$icon', not $id"
  check_icon "$prefix" "$id"
}

check_metainfo() {
  local file=$1/share/metainfo/$2.metainfo.xml id=$2 command=$3 report
  [ -f "$file" ] || { fail "$file is missing"; return; }
  report=$(appstreamcli validate --no-net "$file" 2>&1) ||
    fail "$file is not a valid software-centre entry: $report"
  grep -q "<id>$id</id>" "$file" || fail "$file does not carry the ID $id"
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$file" ||
    fail "$file does not name the menu entry $id.desktop"
  grep -q "<binary>$command</binary>" "$file" || fail "$file does not name $command"
  grep -q "<name>Line Transfer $program</name>" "$file" ||
    fail "$file does not call the program Line Transfer $program"
}

check_installed() {
  local prefix=$1 app program command id
  for app in "${apps[@]}"; do
    IFS=: read -r program command id <<<"$app"
    check_program "$prefix/libexec/line-transfer/$program"
    check_command "$prefix/bin/$command" "$prefix/libexec/line-transfer/$program"
    check_manual "$prefix" "$command"
    check_entry "$prefix" "$id" "$command" "$program"
    check_metainfo "$prefix" "$id" "$command"
  done
}
