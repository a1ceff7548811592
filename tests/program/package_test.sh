#!/usr/bin/env bash
# Builds the Debian package twice from copies of the source tree $1, at different paths and
# times, and checks that the two builds are byte for byte the same; holds the package to
# lintian and hardening-check; installs it on this machine with apt-get, checks the installed
# files, starts the installed Server headless, runs the package's autopkgtest against it,
# then purges the package and checks that it left nothing behind. Needs root or passwordless
# sudo; exits 77 (skipped) without either.
set -euo pipefail
source_tree=$(realpath "$1")
source "$(dirname "$0")/../support/installed_files.sh"

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif sudo -n true 2>/dev/null; then
  as_root=(sudo -n)
else
  echo "SKIP: installing a package needs root or passwordless sudo"
  exit 77
fi

work=$(mktemp -d)
# apt-get reads a local package as its unprivileged download user.
chmod 755 "$work"
package=""
server=""

installed() {
  [ -n "$package" ] && dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"
}

purge_package() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get purge -y -q -o DPkg::Lock::Timeout=60 "$package" >"$work/purge.log" 2>&1 ||
    { cat "$work/purge.log"; return 1; }
}

cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  if installed; then purge_package || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

step() { echo "-- $* (at ${SECONDS}s)"; }
die() {
  echo "FAIL: $*" >&2
  exit 1
}
show_and_die() {
  cat "$1" >&2
  die "$2"
}

# dpkg-buildpackage writes the packages beside the tree it builds, so it builds a copy of
# the project's own files, without build trees, in the directory $1.
build_in() {
  local dir=$1
  mkdir -p "$dir"
  "$source_tree/scripts/copy-tree.sh" "$source_tree" "$dir/line-transfer"
  # The suites that the package build runs are part of the same test run as this.
  (cd "$dir/line-transfer" &&
    DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-nocheck parallel=$(nproc)} dpkg-buildpackage -us -uc -b) \
    >"$dir/build.log" 2>&1 || show_and_die "$dir/build.log" "dpkg-buildpackage failed in $dir"
}

step "building the package"
build_in "$work/first"
changes=("$work"/first/*.changes)
debs=("$work"/first/line-transfer_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || die "no single line-transfer .deb: ${debs[*]}"
deb=${debs[0]}
package=$(dpkg-deb --field "$deb" Package)
depends=$(dpkg-deb --field "$deb" Depends)
echo "$package $(dpkg-deb --field "$deb" Version): Depends: $depends"

step "building it again at another path"
# The second build starts once the first has ended, in a deeper directory, so that a time
# or a path that leaks into a package shows as a difference.
build_in "$work/second/at/another/path"
for built in "$work"/first/*.deb; do
  again=$work/second/at/another/path/$(basename "$built")
  [ -f "$again" ] || die "the second build made no $(basename "$built")"
  cmp -s "$built" "$again" || {
    diff <(dpkg-deb --contents "$built") <(dpkg-deb --contents "$again") >&2 || true
    die "$(basename "$built") differs between the two builds"
  }
done
echo "both builds made the same $(cd "$work/first" && echo *.deb)"

step "lintian"
# Every tag must be either absent or overridden, and each override carries its reason.
lintian --pedantic --fail-on error,warning --display-info --show-overrides "${changes[@]}" \
  >"$work/lintian.log" 2>"$work/lintian.err" || {
  cat "$work/lintian.err" >&2
  show_and_die "$work/lintian.log" "lintian failed"
}
cat "$work/lintian.log"
if grep -Ev '^[ON]: ' "$work/lintian.log" >/dev/null; then
  die "lintian reports tags that are not overridden"
fi
awk '/^O: / && previous !~ /^N: / { print "override without a reason: " $0; bad = 1 }
  { previous = $0 } END { exit bad }' "$work/lintian.log" >&2 || die "an override gives no reason"

# The libraries come from dpkg-shlibdeps; the plugins are loaded at run time, so only an
# explicit dependency brings the packages that hold them.
plugin_packages=$(dpkg-query --search '*/qt6/plugins/iconengines/libqsvgicon.so' \
  '*/qt6/plugins/platforms/libqxcb.so' | cut -d: -f1 | sort -u)
for needed in libc6 libqt6core6 libqt6widgets6 fonts-wine $plugin_packages; do
  grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || die "Depends lacks $needed"
done

step "hardening-check"
# Two checks are left out. Fortify, for the reason its lintian override gives. The
# control-flow marking, because the linker marks a program only when every object in it is
# marked, and Debian 12's glibc start files (crt1.o, crti.o) are not; forcing the mark
# would claim landing pads that their code lacks. That every file was compiled with
# -fcf-protection and -fstack-clash-protection shows in the debug symbols instead.
dpkg-deb --extract "$deb" "$work/unpacked"
hardening-check --nofortify --nocfprotection "$work"/unpacked/usr/libexec/line-transfer/* \
  >"$work/hardening.log" 2>&1 || show_and_die "$work/hardening.log" "hardening-check failed"
cat "$work/hardening.log"
dbgsym=("$work"/first/line-transfer-dbgsym_*.deb)
dpkg-deb --extract "${dbgsym[0]}" "$work/debug"
# readelf complains that the detached symbol files have no program interpreter.
find "$work/debug" -name '*.debug' -exec readelf --decompress --string-dump=.debug_str {} + 2>/dev/null |
  grep -o 'GNU C.*' | sort -u >"$work/producers"
[ -s "$work/producers" ] || die "the debug symbols name no compiler"
for flag in -fcf-protection -fstack-clash-protection; do
  if grep -v -e " $flag" "$work/producers" >&2; then die "compiled without $flag"; fi
done
echo "every file compiled with -fcf-protection and -fstack-clash-protection"

step "installing $package"
# Test runs of several trees on one machine take turns from here to the purge at exit: each
# installs and purges the same package.
lock_dir=/run/lock
[ -d "$lock_dir" ] && [ -w "$lock_dir" ] || lock_dir=${TMPDIR:-/tmp}
exec 9>>"$lock_dir/line-transfer-package-test"
flock --timeout 1200 9 || die "another package test held the machine for 20 minutes"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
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
(cd "$work/run" && exec env QT_QPA_PLATFORM=offscreen line-transfer-server) >"$work/server.log" 2>&1 &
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
"${as_root[@]}" autopkgtest --no-built-binaries "$work/tests-tree" "$deb" -- null \
  >"$work/autopkgtest.log" 2>&1 || show_and_die "$work/autopkgtest.log" "autopkgtest failed"
grep -E '^server-receives +PASS' "$work/autopkgtest.log" ||
  show_and_die "$work/autopkgtest.log" "autopkgtest ran no passing test"

step "purging $package"
purge_package || die "apt-get purge failed"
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
echo "package_test: passed"
