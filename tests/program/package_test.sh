#!/usr/bin/env bash
# Builds the Debian package twice from copies of the source tree $1, at different paths and
# times, and checks that the two builds are byte for byte the same; holds the package to
# lintian and hardening-check; then, in a throwaway root that leaves this machine's packages
# as they were, installs it with apt-get, checks the installed files, starts the installed
# Server headless, runs the package's autopkgtest against it, purges the package and checks
# that it left nothing behind (package_install_steps.sh). Needs root or passwordless sudo;
# exits 77 (skipped) without either, and after the checks of the build where no throwaway
# root can be made.
set -euo pipefail
source_tree=$(realpath "$1")
source "$(dirname "$0")/../support/throwaway_root.sh"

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
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/../support/script_steps.sh"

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
recommends=$(dpkg-deb --field "$deb" Recommends)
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
grep -Eq "(^|, )qt6-wayland( |,|$)" <<<"$recommends" || die "Recommends lacks qt6-wayland"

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

step "installing, trying and purging $package in a throwaway root"
no_root=$(throwaway_root_unavailable) || true
if [ -n "$no_root" ]; then
  echo "SKIP: the install and purge: $no_root"
  exit 77
fi
throwaway_root "$source_tree" "$work" -- \
  bash "$source_tree/tests/program/package_install_steps.sh" "$source_tree" "$deb" "$work" ||
  die "the installed package failed its checks"
echo "package_test: passed"
