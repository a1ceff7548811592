# Sourced by the test scripts: a step's heading with the time it began, and a failure that
# says why (after showing a log, where one tells more).
step() { echo "-- $* (at ${SECONDS}s)"; }
die() {
  echo "FAIL: $*" >&2
  exit 1
}
show_and_die() {
  cat "$1" >&2
  die "$2"
}
