#!/usr/bin/env bash
# Builds the Debian package from the build directory $1, installs it on this machine with
# apt-get, starts the installed Server headless, then removes the package again. Needs root
# or passwordless sudo; exits 77 (skipped) without either.
set -euo pipefail
build=$(realpath "$1")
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

remove_package() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get remove -y -q -o DPkg::Lock::Timeout=60 "$package" >"$work/remove.log" 2>&1 ||
    { cat "$work/remove.log"; return 1; }
}

cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  if installed; then remove_package || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

step() { echo "-- $*"; }
die() {
  echo "FAIL: $*" >&2
  exit 1
}
show_and_die() {
  cat "$1" >&2
  die "$2"
}

step "building the package"
cpack -G DEB -B "$work/cpack" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  show_and_die "$work/cpack.log" "cpack failed"
debs=("$work"/cpack/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || die "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
package=$(dpkg-deb --field "$deb" Package)
depends=$(dpkg-deb --field "$deb" Depends)
echo "$package $(dpkg-deb --field "$deb" Version): Depends: $depends"

# The libraries come from dpkg-shlibdeps; the SVG plugins are loaded at run time, so only
# an explicit dependency brings the package that holds them.
svg_plugin_package=$(dpkg-query --search '*/qt6/plugins/iconengines/libqsvgicon.so' | head -n 1 | cut -d: -f1)
for needed in libc6 libqt6core6 libqt6widgets6 "$svg_plugin_package"; do
  grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || die "Depends lacks $needed"
done

step "installing $package"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=60 "$deb" \
  >"$work/install.log" 2>&1 || show_and_die "$work/install.log" "apt-get install failed"
installed || die "$package is not installed after apt-get install"
check_installed /usr
[ "$failures" -eq 0 ] || die "$failures failures in the installed files"

step "starting the installed Server headless"
mkdir "$work/run"
(cd "$work/run" && exec env QT_QPA_PLATFORM=offscreen /usr/bin/Server) >"$work/server.log" 2>&1 &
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

step "removing $package"
remove_package || die "apt-get remove failed"
installed && die "$package is still installed"
for file in /usr/bin/Client /usr/bin/Server /usr/share/applications/xfer-server.desktop; do
  [ ! -e "$file" ] || die "$file is still there after the removal"
done
echo "package_test: passed"
