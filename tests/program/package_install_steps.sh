#!/usr/bin/env bash
# Run by package_test.sh as root inside a throwaway root, never on the machine itself:
# installs the package $2 with apt-get, checks the installed files, starts the installed
# Server headless, runs the package's autopkgtest against it from a copy of the source
# tree $1, then purges the package and checks that it left nothing behind. $3 is the
# package test's work directory.
set -euo pipefail
source_tree=$1
deb=$2
work=$3
source "$source_tree/tests/support/installed_files.sh"
package=$(dpkg-deb --field "$deb" Package)
server=""
trap 'if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi' EXIT

source "$source_tree/tests/support/script_steps.sh"
installed() {
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"
}

step "installing $package"
env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=60 "$deb" \
  >"$work/install.log" 2>&1 || show_and_die "$work/install.log" "apt-get install failed"
installed || die "$package is not installed after apt-get install"
check_installed /usr
for command in line-transfer-client line-transfer-server; do
  man -w "$command" >/dev/null || fail "man does not find the page of $command"
done
[ "$failures" -eq 0 ] || die "$failures failures in the installed files"
dpkg-query -L "$package" >"$work/files"

step "starting the installed Server headless"
mkdir "$work/run"
(cd "$work/run" && exec env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" line-transfer-server) >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do
  if [ -d "$work/run/downloads" ] || ! kill -0 "$server" 2>/dev/null; then break; fi
  sleep 0.1
done
[ -d "$work/run/downloads" ] || show_and_die "$work/server.log" "Server made no downloads/"
sleep 2
kill -0 "$server" 2>/dev/null || show_and_die "$work/server.log" "Server ended by itself"
grep -q 'libqsvgicon\.so' "/proc/$server/maps" ||
  show_and_die "$work/server.log" "Server has not loaded the SVG icon engine"
kill "$server"
wait "$server" 2>/dev/null || true
server=""

step "autopkgtest"
# The tests come from a clean copy of the sources, as from a source package.
"$source_tree/scripts/copy-tree.sh" "$source_tree" "$work/tests-tree"
autopkgtest --no-built-binaries "$work/tests-tree" "$deb" -- null \
  >"$work/autopkgtest.log" 2>&1 || show_and_die "$work/autopkgtest.log" "autopkgtest failed"
grep -E '^server-receives +PASS' "$work/autopkgtest.log" ||
  show_and_die "$work/autopkgtest.log" "autopkgtest ran no passing test"

step "purging $package"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$package" >"$work/purge.log" 2>&1 ||
  show_and_die "$work/purge.log" "apt-get purge failed"
installed && die "$package is still installed"
# A directory may stay only where another package still has files in it.
while IFS= read -r path; do
  if [ "$path" = /. ]; then
    continue
  elif [ -d "$path" ] && [ ! -L "$path" ]; then
    dpkg-query --search "$path" >/dev/null 2>&1 || fail "$path is still there after the purge"
  elif [ -e "$path" ] || [ -L "$path" ]; then
    fail "$path is still there after the purge"
  fi
done <"$work/files"
[ "$failures" -eq 0 ] || die "$failures paths left behind"
