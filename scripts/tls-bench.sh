#!/usr/bin/env bash
# The encrypted path next to socat: a file through TLS 1.3 on loopback into the real Server
# window (bench_server_window) and, beside it, into `socat OPENSSL-LISTEN` writing it out; both
# fed by the same `socat OPENSSL:` reading it from a file, with the same cipher, the rounds
# alternated (every other one in the reverse order), with the files on disk and on a tmpfs.
# Wall time from the sender's start to the file complete, and the receiver's CPU seconds per
# GiB; then the time of a handshake with the Server on loopback. Run it through
# scripts/bench.sh --tls.
#
#   scripts/bench.sh --tls [--size 1G] [--rounds 7] [--on both|disk|tmpfs]
#
# The Server trusts the sender's key before the run (its trusted-clients file, in a settings
# folder of the run's own), so that nothing waits for an answer. Installs nothing.
# Exit code: 0 when the Server's median ratios meet 1.10 (wall) and 1.15 (CPU) of socat and a
# handshake's median is under 50 ms, 3 when one does not, 1 when the run failed (a file that
# arrives damaged fails it).
set -euo pipefail
cd "$(dirname "$0")/.."

size=1G
rounds=7
on=both
while [ $# -gt 0 ]; do
  case $1 in
    --size) size=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --on) on=$2; shift 2 ;;
    *) echo "usage: scripts/bench.sh --tls [--size 1G] [--rounds 7] [--on both|disk|tmpfs]" >&2
       exit 2 ;;
  esac
done
WALL_TARGET=1.10
CPU_TARGET=1.15
HANDSHAKE_TARGET_MS=50
for tool in socat openssl python3; do
  command -v "$tool" >/dev/null || { echo "tls-bench: $tool is not installed" >&2; exit 1; }
done

scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  --target bench_server_window >/dev/null
server_binary=$PWD/build-bench/bench/bench_server_window

work=$(mktemp -d)
tmpfs_work=""
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work" ${tmpfs_work:+"$tmpfs_work"}
}
trap cleanup EXIT

# Keys: the sender's, which the Server trusts, and the socat receiver's.
make_key() {
  openssl req -x509 -newkey ed25519 -nodes -keyout "$work/$1.key" -out "$work/$1.crt" \
    -days 2 -subj "/CN=$1" 2>/dev/null
}
make_key bench-sender
make_key bench-receiver
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/line-transfer"
fingerprint=$(openssl x509 -in "$work/bench-sender.crt" -pubkey -noout |
  openssl pkey -pubin -outform DER | sha256sum | cut -d' ' -f1)
echo "bench-sender SHA256:$fingerprint" >"$XDG_CONFIG_HOME/line-transfer/trusted-clients"
chmod 600 "$XDG_CONFIG_HOME/line-transfer/trusted-clients"
sender_options="cert=$work/bench-sender.crt,key=$work/bench-sender.key,verify=0"
receiver_options="cert=$work/bench-receiver.crt,key=$work/bench-receiver.key,verify=0"

ticks=$(getconf CLK_TCK)
now_ns() { date +%s%N; }
# CPU time of a process, all its threads, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start_server() {
  local folder=$1
  mkdir -p "$folder"
  coproc SERVER (cd "$folder" && exec "$server_binary")
  server_pid=$SERVER_PID
  local line
  read -r -t 30 line <&"${SERVER[0]}" || { echo "tls-bench: the Server did not start" >&2; exit 1; }
  server_port=${line#ready }
}

stop_server() {
  exec {SERVER[1]}>&-
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# One file into the Server window: "wall_s cpu_s".
ours() {
  local message=$1 name=$2 folder=$3 start cpu_start line
  cpu_start=$(cpu_ticks "$server_pid")
  start=$(now_ns)
  socat -u "FILE:$message" "OPENSSL:127.0.0.1:$server_port,$sender_options" 2>>"$work/socat.log"
  while read -r -t 600 line <&"${SERVER[0]}"; do
    case $line in
      "received "*" $name") break ;;
      aborted*) echo "tls-bench: the Server aborted the transfer" >&2; exit 1 ;;
    esac
  done
  local end cpu_end
  end=$(now_ns)
  cpu_end=$(cpu_ticks "$server_pid")
  cmp -s "$folder/downloads/$name" "$content" || { echo "tls-bench: the Server's file differs" >&2; exit 1; }
  rm -f "$folder/downloads/$name"
  awk -v w=$((end - start)) -v c=$((cpu_end - cpu_start)) -v t="$ticks" \
    'BEGIN { printf "%.4f %.4f\n", w / 1e9, c / t }'
}

# The same file into socat: "wall_s cpu_s", the CPU the receiver's own.
bare() {
  local out=$1 port start end
  port=$(free_port)
  rm -f "$out"
  ( socat -u "OPENSSL-LISTEN:$port,bind=127.0.0.1,reuseaddr,$receiver_options" "CREATE:$out" \
      2>>"$work/socat.log"
    times >"$work/times" ) &
  local receiver=$!
  # Listening, as the system's table says: a connection to look would be the one it takes.
  for _ in $(seq 500); do
    [ -n "$(ss -Hltn "sport = :$port")" ] && break
    sleep 0.01
  done
  start=$(now_ns)
  socat -u "FILE:$content" "OPENSSL:127.0.0.1:$port,$sender_options" 2>>"$work/socat.log"
  wait "$receiver"
  end=$(now_ns)
  cmp -s "$out" "$content" || { echo "tls-bench: socat's file differs" >&2; exit 1; }
  rm -f "$out"
  # times: the shell's user and system time, then its children's.
  local cpu
  cpu=$(sed -n 2p "$work/times" | awk '{
    total = 0
    for (i = 1; i <= 2; ++i) { split($i, p, "m"); sub("s", "", p[2]); total += p[1] * 60 + p[2] }
    print total }')
  awk -v w=$((end - start)) -v c="$cpu" 'BEGIN { printf "%.4f %.4f\n", w / 1e9, c }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

gib=$(numfmt --from=iec "$size")
failed=0
report=$work/report
run_on() {
  local label=$1 folder=$2
  mkdir -p "$folder"
  content=$folder/content.bin
  local name=tls-bench.bin message=$folder/message.bin
  head -c "$gib" /dev/urandom >"$content"
  { printf 'file\r\n%s\r\n%s\r\n' "$name" "$gib"; cat "$content"; } >"$message"
  start_server "$folder/server"
  local round ours_w=() ours_c=() bare_w=() bare_c=() wall_ratio=() cpu_ratio=()
  for round in $(seq "$rounds"); do
    local a b
    if [ $((round % 2)) -eq 1 ]; then
      a=$(ours "$message" "$name" "$folder/server"); b=$(bare "$folder/out.bin")
    else
      b=$(bare "$folder/out.bin"); a=$(ours "$message" "$name" "$folder/server")
    fi
    read -r aw ac <<<"$a"; read -r bw bc <<<"$b"
    ours_w+=("$aw"); ours_c+=("$ac"); bare_w+=("$bw"); bare_c+=("$bc")
    wall_ratio+=("$(awk -v a="$aw" -v b="$bw" 'BEGIN { printf "%.4f", a / b }')")
    cpu_ratio+=("$(awk -v a="$ac" -v b="$bc" 'BEGIN { printf "%.4f", a / b }')")
    echo "tls-bench: $label round $round: Server ${aw} s ${ac} CPU s, socat ${bw} s ${bc} CPU s" >&2
  done
  stop_server
  rm -f "$content" "$message"
  local per=$(awk -v g="$gib" 'BEGIN { print 1073741824 / g }')
  local ow oc bw bc wr cr
  ow=$(printf '%s\n' "${ours_w[@]}" | median); oc=$(printf '%s\n' "${ours_c[@]}" | median)
  bw=$(printf '%s\n' "${bare_w[@]}" | median); bc=$(printf '%s\n' "${bare_c[@]}" | median)
  wr=$(printf '%s\n' "${wall_ratio[@]}" | median); cr=$(printf '%s\n' "${cpu_ratio[@]}" | median)
  awk -v l="$label" -v ow="$ow" -v oc="$oc" -v bw="$bw" -v bc="$bc" -v wr="$wr" -v cr="$cr" \
    -v p="$per" 'BEGIN {
      printf "%-6s Server, TLS 1.3     %7.3f  %9.3f   %.3f  %.3f\n", l, ow, oc * p, wr, cr
      printf "%-6s socat, TLS 1.3      %7.3f  %9.3f\n", "", bw, bc * p }' >>"$report"
  awk -v wr="$wr" -v cr="$cr" -v wt="$WALL_TARGET" -v ct="$CPU_TARGET" \
    'BEGIN { exit !(wr <= wt && cr <= ct) }' || failed=1
}

if [ "$on" = both ] || [ "$on" = disk ]; then run_on disk "$work/disk"; fi
if [ "$on" = both ] || [ "$on" = tmpfs ]; then
  tmpfs_work=$(mktemp -d /dev/shm/tls-bench.XXXXXX)
  run_on tmpfs "$tmpfs_work"
fi

# Handshakes with the Server, one after the other, as the sender's key: the time from the
# connection's start to the handshake's end, as the client sees it.
start_server "$work/handshakes"
handshake_ms=$(python3 - "$server_port" "$work/bench-sender.crt" "$work/bench-sender.key" <<'EOF'
import socket, ssl, statistics, sys, time
port, certificate, key = int(sys.argv[1]), sys.argv[2], sys.argv[3]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
context.minimum_version = ssl.TLSVersion.TLSv1_3
context.load_cert_chain(certificate, key)
times = []
for _ in range(21):
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port)) as raw:
        with context.wrap_socket(raw) as tls:
            times.append((time.perf_counter() - start) * 1000)
print(f"{statistics.median(times):.2f} {max(times):.2f}")
EOF
)
stop_server
read -r handshake_median handshake_max <<<"$handshake_ms"
awk -v m="$handshake_median" -v t="$HANDSHAKE_TARGET_MS" 'BEGIN { exit !(m < t) }' || failed=1

echo
echo "A $size file through TLS 1.3 on loopback, $rounds rounds alternated; medians, and for the"
echo "ratios the median of each round's own ($(nproc) cores, $(uname -r))"
echo
echo "                           seconds  CPU s/GiB   Server / socat (wall, CPU)  targets $WALL_TARGET, $CPU_TARGET"
cat "$report"
echo "handshake on loopback: median $handshake_median ms, longest $handshake_max ms of 21 (target under $HANDSHAKE_TARGET_MS ms)"
[ "$failed" -eq 0 ] || exit 3
