#!/usr/bin/env bash
# Builds the Debian package as Debian's build daemons do: in a new minimal build root
# (mmdebstrap --variant=buildd, from this machine's apt sources) holding only the
# Build-Depends, as a user who is not root, with the tests run. Some build roots have no
# host table, so this one has none either: the tests that need it must skip there. The
# packages land in the directory given (out/ by default). Needs root (or sudo), the archive
# and several minutes, so CI does not run it.
#   scripts/clean-build-root.sh [OUTPUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/as-root.sh
source scripts/lib/debian-root.sh
output=$(realpath -m "${1:-out}")

need_mmdebstrap
mapfile -t sources < <(debian_sources)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
scripts/copy-tree.sh . "$work/line-transfer"
mkdir -p "$output"

as_root mmdebstrap --variant=buildd \
  --customize-hook='mkdir "$1/build"' \
  --customize-hook="copy-in '$work/line-transfer' /build" \
  --customize-hook='chroot "$1" env DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -q --no-install-recommends /build/line-transfer' \
  --customize-hook='rm -f "$1/etc/hosts"' \
  --customize-hook='chroot "$1" useradd --home-dir /nonexistent --no-create-home builder' \
  --customize-hook='chroot "$1" chown -R builder: /build' \
  --customize-hook="chroot \"\$1\" runuser -u builder -- env HOME=/nonexistent sh -c 'cd /build/line-transfer && DEB_BUILD_OPTIONS=parallel=$(nproc) dpkg-buildpackage -us -uc -b'" \
  --customize-hook="cp \"\$1\"/build/*.deb \"\$1\"/build/*.changes \"\$1\"/build/*.buildinfo '$output'" \
  "$(. /etc/os-release && echo "$VERSION_CODENAME")" /dev/null "${sources[@]}"
ls -l "$output"
