#!/usr/bin/env bash
# Installs from Debian what is missing, and for the tests the locales the time-stamp tests
# use. As a user who is not root it uses sudo; without sudo it says so in one line and ends
# non-zero. apt's own output goes to a log that is shown only when it fails; the terminal
# gets a few lines of progress.
#   scripts/install-deps.sh --for run    what building and running the programs needs
#   scripts/install-deps.sh [--for test] that, and what the tests, the benchmark and the
#                                        Debian package need (the default)
set -euo pipefail
source "$(dirname "$0")/lib/as-root.sh"

purpose=test
if [ "${1:-}" = "--for" ] && { [ "${2:-}" = run ] || [ "${2:-}" = test ]; }; then
  purpose=$2
elif [ $# -gt 0 ]; then
  echo "usage: $(basename "$0") [--for run|test]" >&2
  exit 2
fi

# The windows load two Qt plugins at run time that nothing links: the SVG icon engine
# (libqt6svg6) and, on a Wayland desktop, the wayland platform (qt6-wayland). Their texts
# are set in Tahoma, which fonts-wine provides in a metric-compatible form. The Server
# announces itself and the Client browses through Avahi's client library.
run_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-svg-dev libqt6svg6 qt6-wayland libavahi-client-dev libssl-dev
  fonts-wine
)
test_packages=(
  qt6-qpa-plugins
  libgtest-dev googletest
  clang clang-format libclang-rt-14-dev
  socat netcat-openbsd locales netbase openssl gnutls-bin
  nftables vde2 iproute2 iputils-ping unicode-data
  xvfb xauth xdotool desktop-file-utils dpkg-dev file
  avahi-daemon dbus weston dbus-daemon at-spi2-core python3-pyatspi
  fonts-noto-cjk fonts-noto-color-emoji
  build-essential debhelper lintian appstream man-db autopkgtest devscripts
)
packages=("${run_packages[@]}")
[ "$purpose" = test ] && packages+=("${test_packages[@]}")

# apt's status lines, one for each quarter of the download and of the installation.
show_progress() {
  local log=$1
  awk -F: -v logfile="$log" '
    /^(dl|pm)status:/ {
      kind = $1 == "dlstatus" ? "downloading" : "installing"
      step = int($3 / 25)
      if (kind != last) { last = kind; shown = -1 }
      if (step > shown) {
        printf "install-deps: %s %d%%\n", kind, step * 25
        fflush()
        shown = step
      }
      next
    }
    { print >>logfile }'
}

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  need_root "installing ${#missing[@]} missing packages"
  log=$(mktemp --tmpdir install-deps.XXXXXX.log)
  echo "install-deps: installing ${missing[*]} and what they need (apt's output: $log)"
  as_root apt-get update -q >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
  count=$(apt-get install -s --no-install-recommends "${missing[@]}" 2>>"$log" | grep -c '^Inst ' || true)
  echo "install-deps: $count packages to install"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    -o APT::Status-Fd=1 "${missing[@]}" 2>&1 | show_progress "$log" ||
    { cat "$log" >&2; exit 1; }
  echo "install-deps: $count packages installed in ${SECONDS}s"
  rm -f "$log"
fi

if [ "$purpose" = test ]; then
  for locale in en_US de_DE; do
    locale -a 2>/dev/null | grep -qi "^${locale}\.utf-\?8$" || as_root localedef -i "$locale" -f UTF-8 "$locale.UTF-8"
  done
fi
