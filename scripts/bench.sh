#!/usr/bin/env bash
# Builds the transfer benchmark in Release (build-bench/) and runs it; the arguments go to
# the benchmark:
#   scripts/bench.sh [--size 1G] [--rounds 15] [--senders 10] [--sender-size 100M]
#                    [--on both|disk|tmpfs] [--dir DIR] [--tmpfs DIR] [--keep] [--steady]
#     on disk and on a tmpfs (mounted for the run when root, else /dev/shm); --steady (root)
#     holds the memory a virtual machine frees for the run, instead of handing it back
#   scripts/bench.sh --flood [--kind short|long|marked] [--messages N] [--connections 10]
#                    [--length 1000000]                               line messages into the Server
#   scripts/bench.sh --links [--runs 3] [--scale 1] [--cc both|cubic|bbr] [--jobs N] [--rows 1,2]
#                    [--kinds server,socat,client] [--build DIR] [--keep]
#     as root: files over emulated slow, lossy, long and briefly dark links, into the Server
#     window and from socat into socat (scripts/link-bench.sh)
#   scripts/bench.sh --tls [--size 1G] [--rounds 7] [--on both|disk|tmpfs]
#     a file through TLS 1.3 into the Server window next to socat OPENSSL-LISTEN, and the
#     handshake's time (scripts/tls-bench.sh)
# Installs nothing.
set -euo pipefail
if [ "${1:-}" = --links ]; then
  shift
  exec "$(dirname "$0")/link-bench.sh" "$@"
fi
if [ "${1:-}" = --tls ]; then
  shift
  exec "$(dirname "$0")/tls-bench.sh" "$@"
fi
cd "$(dirname "$0")/.."
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF --target bench
export QT_QPA_PLATFORM=offscreen
exec build-bench/bench/transfer_bench "$@"
