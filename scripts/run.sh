#!/usr/bin/env bash
# Installs what is missing, builds the two programs and starts Server and Client side by side
# in run/, where the Server makes downloads/. Only the programs are built, so the windows come
# up quickly; `scripts/run.sh --with-tests` builds the tests as well.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display to show the windows on (neither DISPLAY nor WAYLAND_DISPLAY is set)" >&2
  exit 1
fi
targets=(--target Client Server)
[ "${1:-}" = "--with-tests" ] && targets=()
scripts/install-deps.sh
scripts/build.sh build "${targets[@]}"
mkdir -p run
cd run
echo "run.sh: received files land in $PWD/downloads"
../build/server/Server &
server=$!
../build/client/Client
wait "$server"
