#!/usr/bin/env bash
# Tries the README's two commands as a new user would on a new machine: builds a minimal
# Debian root with mmdebstrap from this machine's own apt sources, copies the project's
# files in without git (as from a release tarball), and there runs
#   - scripts/test.sh as a user who is neither root nor has sudo: one line that says what to
#     do, and a non-zero exit;
#   - scripts/run.sh with no display: its message that there is no display to show the
#     windows on, and a non-zero exit;
#   - scripts/test.sh as root, in full.
# Needs root (or sudo), the archive and several minutes, so CI does not run it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/as-root.sh
source scripts/lib/debian-root.sh

need_mmdebstrap
mapfile -t sources < <(debian_sources)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
scripts/copy-tree.sh . "$work/line-transfer"

# A fresh machine's root has a login's plain environment, and no display.
as_root mmdebstrap --variant=minbase \
  --customize-hook='mkdir "$1/src"' \
  --customize-hook="copy-in '$work/line-transfer' /src" \
  --customize-hook="copy-in '$PWD/scripts/lib/fresh-machine-steps.sh' /" \
  --customize-hook='chroot "$1" env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash /fresh-machine-steps.sh /src/line-transfer' \
  "$(. /etc/os-release && echo "$VERSION_CODENAME")" /dev/null "${sources[@]}"
echo "fresh-machine: passed"
