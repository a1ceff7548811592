#!/usr/bin/env bash
# Installs what is missing, builds, and starts Server and Client side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
mkdir -p run
cd run
../build/server/Server &
server=$!
../build/client/Client
wait "$server"
