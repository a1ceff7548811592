# Sourced by the scripts that install packages or build roots. need_root ends the script
# with one line that says what to do, unless it can run commands as root (it is root, or
# sudo is there); as_root runs a command as root, directly or through sudo.

need_root() {
  if [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null; then return; fi
  echo "$(basename "$0"): $1 needs root; run this again as root, or first install sudo as root (apt-get install sudo) and add yourself to the sudo group" >&2
  exit 1
}

as_root() {
  need_root "running $1"
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
