#!/usr/bin/env bash
# `cmake --install` of the build directory $1 into a fresh prefix holds both programs, the
# commands that start them, their manual pages, valid menu and software-centre entries and
# all their icons.
set -euo pipefail
build=$1
source "$(dirname "$0")/../support/installed_files.sh"

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
cmake --install "$build" --prefix "$staging" >/dev/null

check_installed "$staging"
if [ "$failures" -gt 0 ]; then
  echo "install_test: $failures failures in $(find "$staging" -type f | wc -l) installed files"
  exit 1
fi
echo "install_test: passed"
