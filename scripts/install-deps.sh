#!/usr/bin/env bash
# Installs from Debian what building, running, testing and packaging need, if it is missing,
# and the locales the time-stamp tests use. As a user who is not root it uses sudo; without
# sudo it says so in one line and ends non-zero.
set -euo pipefail
source "$(dirname "$0")/lib/as-root.sh"

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins libavahi-client-dev
  libgtest-dev googletest
  clang clang-format libclang-rt-14-dev
  socat netcat-openbsd locales netbase
  nftables vde2 iproute2 iputils-ping unicode-data
  xvfb xauth xdotool desktop-file-utils dpkg-dev file
  avahi-daemon dbus
  fonts-wine
  fonts-noto-cjk fonts-noto-color-emoji
  build-essential debhelper lintian appstream man-db autopkgtest devscripts
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  need_root "installing ${#missing[@]} missing packages"
  echo "Installing: ${missing[*]}"
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

for locale in en_US de_DE; do
  locale -a 2>/dev/null | grep -qi "^${locale}\.utf-\?8$" || as_root localedef -i "$locale" -f UTF-8 "$locale.UTF-8"
done
