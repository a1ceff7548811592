# Sourced by the scripts that install packages or build roots: as_root runs a command as
# root, directly or through sudo. Without either it says in one line what to do, and the
# script ends non-zero.

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    echo "$(basename "$0"): needs root to run '$1'; run it as root, or install sudo (as root: apt-get install sudo) and add yourself to the sudo group" >&2
    exit 1
  fi
}
