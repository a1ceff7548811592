#!/usr/bin/env bash
# Builds the Debian package from the source tree $1 with dpkg-buildpackage, holds it to
# lintian, installs it on this machine with apt-get, starts the installed Server headless,
# then purges the package and checks that it left nothing behind. Needs root or
# passwordless sudo; exits 77 (skipped) without either.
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

# dpkg-buildpackage writes the packages beside the tree it builds, so it builds a copy:
# the files git tracks or would track, without build trees.
copy_sources() {
  local copy=$1
  mkdir "$copy"
  (cd "$source_tree" && git ls-files -z --cached --others --exclude-standard) |
    while IFS= read -r -d '' file; do
      if [ -e "$source_tree/$file" ]; then printf '%s\0' "$file"; fi
    done |
    tar -C "$source_tree" --null --files-from=- -cf - | tar -C "$copy" -xf -
}

step "building the package"
copy_sources "$work/line-transfer"
# The Qt-free suites that the package build runs are part of the same test run as this.
build_options=${DEB_BUILD_OPTIONS:-nocheck parallel=$(nproc)}
(cd "$work/line-transfer" && DEB_BUILD_OPTIONS=$build_options dpkg-buildpackage -us -uc -b) \
  >"$work/build.log" 2>&1 || show_and_die "$work/build.log" "dpkg-buildpackage failed"
changes=("$work"/*.changes)
debs=("$work"/line-transfer_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || die "no single line-transfer .deb: ${debs[*]}"
deb=${debs[0]}
package=$(dpkg-deb --field "$deb" Package)
depends=$(dpkg-deb --field "$deb" Depends)
echo "$package $(dpkg-deb --field "$deb" Version): Depends: $depends"

step "lintian"
# Every tag must be either absent or overridden, and each override carries its reason.
lintian --fail-on error,warning --display-info --show-overrides "${changes[@]}" \
  >"$work/lintian.log" 2>"$work/lintian.err" || {
  cat "$work/lintian.err" >&2
  show_and_die "$work/lintian.log" "lintian failed"
}
cat "$work/lintian.log"
if grep -Ev '^[ON]: ' "$work/lintian.log" >/dev/null; then
  die "lintian reports tags that are not overridden"
fi

# The libraries come from dpkg-shlibdeps; the plugins are loaded at run time, so only an
# explicit dependency brings the packages that hold them.
plugin_packages=$(dpkg-query --search '*/qt6/plugins/iconengines/libqsvgicon.so' \
  '*/qt6/plugins/platforms/libqxcb.so' | cut -d: -f1 | sort -u)
for needed in libc6 libqt6core6 libqt6widgets6 fonts-wine $plugin_packages; do
  grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || die "Depends lacks $needed"
done

step "installing $package"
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
