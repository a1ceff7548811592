#!/usr/bin/env bash
# Installs what building and running need if it is missing, builds the two programs and
# starts Server and Client side by side in run/, where the Server makes downloads/. Only the
# programs are built, so the windows come up quickly; `scripts/run.sh --with-tests` installs
# what the tests need and builds them as well. apt's and the build's output go to logs that
# are shown only when a step fails; the terminal gets a few lines of progress and, once the
# windows are up, what to do in them.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display to show the windows on (neither DISPLAY nor WAYLAND_DISPLAY is set)" >&2
  exit 1
fi
purpose=run
build=(-DBUILD_TESTING=OFF --target Client Server)
if [ "${1:-}" = "--with-tests" ]; then
  purpose=test
  build=(-DBUILD_TESTING=ON)
fi
scripts/install-deps.sh --for "$purpose"

mkdir -p run
log=$PWD/run/build.log
echo "run.sh: building (output: $log)"
# ninja's "[done/total]" lines, one for each quarter of the build.
scripts/build.sh build "${build[@]}" >"$log" 2>&1 &
builder=$!
tail -n +1 -f --pid="$builder" "$log" 2>/dev/null | awk '
  match($0, /^\[[0-9]+\/[0-9]+\]/) {
    split(substr($0, 2, RLENGTH - 2), n, "/")
    step = int(100 * n[1] / n[2] / 25)
    if (step > shown) { printf "run.sh: built %d%%\n", step * 25; fflush(); shown = step }
  }'
wait "$builder" || { cat "$log" >&2; echo "run.sh: the build failed" >&2; exit 1; }

cd run
# Qt warns on every start when there is no runtime directory, as for root on a fresh machine.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d --tmpdir runtime-XXXXXX)
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
../build/server/Server 2>>server.log &
server=$!
../build/client/Client 2>>client.log &
client=$!
cat <<TEXT
run.sh: the Server window is on the left and the Client window on the right (on Wayland,
  where the desktop places them). In the Server press the start button; in the Client press
  the connect button, then send the line or pick a file. Or drop files on the Client.
run.sh: received files land in $PWD/downloads
run.sh: the programs' own messages go to $PWD/server.log and $PWD/client.log;
  close both windows to end.
TEXT
wait "$client"
wait "$server"
