#!/usr/bin/env bash
# Starts the Client $1 under Xvfb on a private session bus with its own accessibility bus
# (at-spi-bus-launcher, which brings at-spi2-registryd), with Qt's accessibility on, and
# reads the window through AT-SPI as a screen reader does (atspi_read.py). Exits 77
# (skipped), with the reason, where a tool is missing or a bus cannot start.
set -euo pipefail
client=$1
here=$(dirname "$0")
launcher=/usr/libexec/at-spi-bus-launcher
python=/usr/bin/python3
skip() {
  echo "SKIP: $*"
  exit 77
}
command -v dbus-daemon >/dev/null || skip "no dbus-daemon (the Debian package dbus-daemon)"
[ -x "$launcher" ] || skip "no $launcher (the Debian package at-spi2-core)"
command -v xvfb-run >/dev/null || skip "no xvfb-run (the Debian package xvfb)"
"$python" -c 'import pyatspi' 2>/dev/null || skip "no pyatspi (the Debian package python3-pyatspi)"

if [ "${ATSPI_TEST_INNER:-}" != 1 ]; then
  exec env ATSPI_TEST_INNER=1 xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi

work=$(mktemp -d)
chmod 700 "$work"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work
# The windows keep their keys and settings in a folder of the test's own.
export XDG_CONFIG_HOME=$work/config
# Nothing of the user's own session: a bus of its own, and only the platform Xvfb gives.
unset AT_SPI_BUS_ADDRESS WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/address" 4>"$work/pid" \
  2>"$work/dbus.log" || skip "the session bus did not start: $(tr '\n' ' ' <"$work/dbus.log")"
pids+=("$(cat "$work/pid")")
DBUS_SESSION_BUS_ADDRESS=$(cat "$work/address")
export DBUS_SESSION_BUS_ADDRESS
"$launcher" --launch-immediately 2>"$work/launcher.log" &
pids+=("$!")
for _ in $(seq 50); do
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null 2>&1 && break
  sleep 0.1
done
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
  >/dev/null 2>&1 || skip "the accessibility bus did not start: $(tr '\n' ' ' <"$work/launcher.log")"

# Under AddressSanitizer: libxkbcommon-x11, which Qt's xcb platform uses, hands strndup names
# that end at their length and not at a NUL, which strict string checks take for an
# overflow; the windows' own strings are checked with them in every other window test.
if [ -n "${ASAN_OPTIONS:-}" ]; then export ASAN_OPTIONS=$ASAN_OPTIONS:strict_string_checks=0; fi

mkdir "$work/run"
(cd "$work/run" && exec env QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$client") 2>"$work/client.log" &
pids+=("$!")
"$python" "$here/atspi_read.py" || { cat "$work/client.log" >&2; exit 1; }
