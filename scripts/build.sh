#!/usr/bin/env bash
# Configures and builds into build/ (or the directory given). Options before a `--target`
# go to CMake's configure step; `--target NAME...` builds only those targets.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
configure=()
while [ $# -gt 0 ] && [ "$1" != "--target" ]; do
  configure+=("$1")
  shift
done
cmake -S . -B "$dir" -G Ninja "${configure[@]}" >/dev/null
cmake --build "$dir" "$@"
