#!/usr/bin/env bash
# Runs the Wayland session test $1 under weston's headless back end, on a Wayland socket of
# its own in a private runtime directory, with Qt's wayland platform; the compositor's
# screenshot of both windows goes into the directory $2. Exits 77 (skipped), with the
# reason, where weston is missing or cannot start.
set -euo pipefail
test_binary=$1
screenshots=$2
command -v weston >/dev/null || {
  echo "SKIP: no weston here (the Debian package weston installs it)"
  exit 77
}
runtime=$(mktemp -d)
chmod 700 "$runtime"
compositor=""
cleanup() {
  if [ -n "$compositor" ]; then kill "$compositor" 2>/dev/null || true; fi
  rm -rf "$runtime"
}
trap cleanup EXIT

# The pixman renderer draws into memory, so that the screenshooter (offered with --debug)
# has pixels to read.
XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --use-pixman --debug \
  --width=1280 --height=800 --socket=wayland-test --idle-time=0 --log="$runtime/weston.log" &
compositor=$!
for _ in $(seq 100); do
  if [ -S "$runtime/wayland-test" ] || ! kill -0 "$compositor" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ ! -S "$runtime/wayland-test" ]; then
  echo "SKIP: weston's headless back end did not start: $(tail -n 3 "$runtime/weston.log" 2>/dev/null | tr '\n' ' ')"
  exit 77
fi

# Under LeakSanitizer: what Mesa's EGL set-up leaves is allocated in a driver unloaded
# before the check, and only slow unwinding names the library it is suppressed by.
if [ -n "${LSAN_OPTIONS:-}" ]; then export LSAN_OPTIONS=$LSAN_OPTIONS:fast_unwind_on_malloc=0; fi

mkdir -p "$screenshots"
env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-test QT_QPA_PLATFORM=wayland \
  XFER_SCREENSHOT_DIR="$screenshots" "$test_binary"
