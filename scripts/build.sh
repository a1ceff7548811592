#!/usr/bin/env bash
# Configures and builds into build/ (or the directory given). Options before a `--target`
# go to CMake's configure step; `--target NAME...` builds only those targets. The configure
# step's own lines stay in the output, as few as they are: a configure that fails in CI
# must say there what it found, what it did not, and where its log is.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
configure=()
while [ $# -gt 0 ] && [ "$1" != "--target" ]; do
  configure+=("$1")
  shift
done
cmake -S . -B "$dir" -G Ninja "${configure[@]}"
cmake --build "$dir" "$@"
