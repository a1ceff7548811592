# Run by scripts/fresh-machine.sh as root inside the new root, with the project's tree as $1.
set -euo pipefail
cd "$1"
step() { printf '\n==== %s (%s)\n' "$1" "$(date +%T)"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

step "scripts/test.sh as a user without root or sudo"
command -v git >/dev/null && fail "this root has git, so it does not try a tree without git"
useradd --create-home tester
chmod -R a+rX .
said=$(runuser -u tester -- scripts/test.sh 2>&1) && fail "scripts/test.sh passed without root: $said"
echo "$said"
[ "$(printf '%s\n' "$said" | wc -l)" -eq 1 ] || fail "more than one line without sudo"
grep -q "run this again as root" <<<"$said" || fail "the line does not say what to run"

step "scripts/run.sh without a display"
said=$(scripts/run.sh 2>&1) && fail "scripts/run.sh passed without a display: $said"
echo "$said"
grep -q "no display to show the windows on" <<<"$said" || fail "run.sh did not say there is no display"

step "scripts/test.sh"
scripts/test.sh
