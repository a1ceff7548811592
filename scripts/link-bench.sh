#!/usr/bin/env bash
# The benchmark of real links: files over emulated slow, lossy, long and briefly dark links,
# into the Server window and, beside it, from socat into socat over the same link; on a few
# links also from the Client window. Run as root, through scripts/bench.sh --links.
#
#   scripts/bench.sh --links [--runs 3] [--scale 1] [--cc both|cubic|bbr] [--jobs N]
#                            [--rows 1,2,...] [--kinds server,socat,client] [--build DIR] [--keep]
#
# Each cell (a row of the grid below, with one congestion control) gets a link of its own:
# three network namespaces, see scripts/lib/links.sh. Its runs send one file each way of
# sending, one after the other, the order turned round every other run.
# Exit code: 0 when, in every cell where socat completed every run, the Server completed every
# run within 1.05x socat's median time; 3 when one did not; 1 when the run failed (a file
# that arrived damaged fails it); 128 + the signal when one stopped it, after cleaning up.
set -uo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
source "$scripts/lib/links.sh"

if [ "$(id -u)" != 0 ]; then
  echo "link-bench: run it as root: it makes network namespaces, bridges and tap devices" >&2
  exit 1
fi

# The grid. Sizes are what socat moved in about 40 s over that link on this machine (KiB),
# for each congestion control: cubic gets a tenth of bbr's rate where packets are lost.
#   Mbit/s  round trip ms  loss %  dark s  Client too  cubic KiB  bbr KiB
GRID=(
  "10 100  5 0   no   2304  44032"
  "10 100 10 0   yes  1408  43008"
  "10 100 15 0   no    896  36352"
  "10 300 10 0   no    720  32768"
  "10 600  2 0   no   1728  29184"
  "100 20 10 0   no   3712 446464"
  "10 100  0 1.5 yes 39936  39936"
  "10 100  0 3   no  33792  33792"
)
TRANSFER_S=40 # what the sizes above take
POLL_S=0.05
SOCAT_PORT=5001
TARGET=1.05

runs=3 scale=1 congestion=both jobs="" rows="" kinds=server,socat,client build="" keep=no

usage() {
  cat >&2 <<'EOF'
usage: scripts/bench.sh --links [--runs 3] [--scale 1] [--cc both|cubic|bbr] [--jobs N]
                        [--rows 1,2,...] [--kinds server,socat,client] [--build DIR] [--keep]
EOF
  exit 1
}

while [ $# -gt 0 ]; do
  case $1 in
  --runs) runs=$2 ;;
  --scale) scale=$2 ;;
  --cc) congestion=$2 ;;
  --jobs) jobs=$2 ;;
  --rows) rows=$2 ;;
  --kinds) kinds=$2 ;;
  --build) build=$2 ;;
  --keep) keep=yes && shift && continue ;;
  *) usage ;;
  esac
  [ $# -ge 2 ] || usage
  shift 2
done

case $congestion in
both) ccs=(cubic bbr) ;;
cubic | bbr) ccs=("$congestion") ;;
*) usage ;;
esac
[ -n "$rows" ] || rows=$(seq -s, 1 ${#GRID[@]})
IFS=, read -ra row_list <<<"$rows"
for row in "${row_list[@]}"; do
  [[ $row =~ ^[0-9]+$ ]] && ((row >= 1 && row <= ${#GRID[@]})) || usage
done
[[ $runs =~ ^[1-9][0-9]*$ ]] && [[ $scale =~ ^[0-9]*\.?[0-9]+$ ]] || usage
[ -z "$jobs" ] || [[ $jobs =~ ^[1-9][0-9]*$ ]] || usage
wanted() { [[ ",$kinds," == *",$1,"* ]]; }

for tool in ip tc nft socat vde_switch wirefilter setsid cmp; do
  command -v "$tool" >/dev/null || {
    echo "link-bench: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  }
done

# The binaries: build-bench/, built in Release as scripts/bench.sh builds it, unless another
# build is named.
if [ -z "$build" ]; then
  cd "$scripts/.." || exit 1
  scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF --target bench ||
    exit 1
  git describe --always --dirty >build-bench/link-bench-built-from 2>/dev/null
  build=$PWD/build-bench
fi
build=$(cd "$build" && pwd) || exit 1
SERVER_BIN=$build/bench/bench_server_window
CLIENT_BIN=$build/bench/bench_client_window
[ -x "$SERVER_BIN" ] && [ -x "$CLIENT_BIN" ] || {
  echo "link-bench: $build has no bench_server_window or bench_client_window" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/link-bench.XXXXXX") || exit 1
# The windows keep their keys and settings in the run's folder, never in the user's.
export XDG_CONFIG_HOME=$work/settings
prefix="lb$$c"
cell_pids=()

# Everything of this run: the cells first (each takes its link down as it ends), then any
# namespace of this run still there, then the files.
clean_up() {
  local pid ns
  for pid in "${cell_pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  wait 2>/dev/null
  for ns in $(ip netns list | awk '{print $1}' | grep -E "^${prefix}[0-9]+[srl]$"); do
    ns_end_processes "$ns"
    ip netns del "$ns" 2>/dev/null
  done
  if [ "$keep" = yes ]; then echo "link-bench: the run's files are in $work"; else rm -rf "$work"; fi
}
on_signal() {
  trap '' INT TERM
  echo "link-bench: stopped by SIG$1; cleaning up" >&2
  clean_up
  exit $((128 + $2))
}
trap 'on_signal INT 2' INT
trap 'on_signal TERM 15' TERM

now_us() { echo "${EPOCHREALTIME/./}"; }

# CLOCK_REALTIME less CLOCK_MONOTONIC in microseconds, to place the windows' time stamps on
# the script's clock; empty where no python3 is, and then a window's end is when the script
# saw it.
clock_offset_us() {
  command -v python3 >/dev/null &&
    python3 -c 'import time; print((time.time_ns() - time.monotonic_ns()) // 1000)'
}

# --- One transfer. Each sets STATE (done, aborted, late, failed or damaged), SECONDS_TAKEN,
# PAUSE_US (the longest time the received bytes did not grow), TCP_RTT and TCP_CC (read
# from the sender's socket halfway through).

# Polls the received size until `finished` sets STATE to how the transfer ended or the deadline
# passes; starts and ends the cell's outage, if it has one, a third of the way through.
watch_transfer() { # <measure command> <finished command>
  local measure=$1 finished=$2
  local now size grown=-1 last=$T0 dark_until=0 halfway=no
  PAUSE_US=0 TCP_RTT=- TCP_CC=- STATE=""
  while :; do
    now=$(now_us)
    size=$($measure)
    if ((size > grown)); then
      ((now - last > PAUSE_US)) && PAUSE_US=$((now - last))
      grown=$size last=$now
    fi
    if [ "$DARK" != 0 ] && ((dark_until == 0 && size * 3 >= SIZE)); then
      link_dark && dark_until=$((now + DARK_US))
    fi
    ((dark_until > 0 && now >= dark_until)) && link_light && dark_until=-1
    [ $halfway = no ] && ((size * 2 >= SIZE)) && halfway=yes && sample_socket
    $finished
    [ -n "$STATE" ] && break
    ((now - T0 > DEADLINE_US)) && STATE=late && break
    sleep "$POLL_S"
  done
  ((now - last > PAUSE_US)) && PAUSE_US=$((now - last))
  ((dark_until > 0)) && link_light
  END_SEEN_US=$now
}

# The sender's round trip (srtt, ms) and congestion control, as TCP sees them under load.
sample_socket() {
  local info
  info=$(in_ns "$NS_S" ss -Hti dst "$LINK_RECEIVER_ADDRESS" 2>/dev/null | grep -m1 'rtt:')
  [ -n "$info" ] || return 0
  TCP_RTT=$(sed -n 's/.* rtt:\([0-9.]*\)\/.*/\1/p' <<<"$info")
  TCP_CC=$(awk '{print $1}' <<<"$info")
}

downloads_bytes() { # <server directory>: every regular file below downloads/, hidden or not
  find "$1/downloads" -type f -printf '%s\n' 2>/dev/null | awk '{ s += $1 } END { print s + 0 }'
}
file_bytes() { stat -c %s "$1" 2>/dev/null || echo 0; }

wait_for_line() { # <file> <pattern> <seconds>
  local tries=$(($3 * 20))
  until grep -q "$2" "$1" 2>/dev/null; do
    ((--tries > 0)) || return 1
    sleep 0.05
  done
}

# The Server window in a fresh working directory of the receiver namespace, its standard
# input held open by a sleep in the same namespace; sets SERVER_DIR and SERVER_PORT.
start_server() { # <directory>
  SERVER_DIR=$1
  mkdir -p "$SERVER_DIR"
  in_ns "$NS_R" sh -c 'cd "$1" && sleep infinity | "$2"' sh "$SERVER_DIR" "$SERVER_BIN" \
    >"$SERVER_DIR/out" 2>"$SERVER_DIR/err" &
  wait_for_line "$SERVER_DIR/out" '^ready ' 20 || return 1
  SERVER_PORT=$(awk '/^ready /{print $2; exit}' "$SERVER_DIR/out")
}

# Sets STATE once the Server has said how the transfer ended, or the sender failed first.
server_state() {
  grep -q '^received ' "$SERVER_DIR/out" && STATE=done && return
  grep -q '^aborted ' "$SERVER_DIR/out" && STATE=aborted && return
  if [ "$SENDER_PID" != 0 ] && ! kill -0 "$SENDER_PID" 2>/dev/null; then
    wait "$SENDER_PID"
    local code=$?
    SENDER_PID=0
    # A sender that failed before the Server said anything: give the Server's line a moment.
    ((code == 0)) || wait_for_line "$SERVER_DIR/out" '^received \|^aborted ' 5 || STATE=failed
  fi
}

# The time from `start_us` to the Server's received line; on the script's clock where the
# line's monotonic stamp cannot be placed on it.
server_seconds() { # <start us>
  local ns
  ns=$(awk '/^received /{print $2; exit}' "$SERVER_DIR/out")
  if [ -n "$OFFSET_US" ] && [ -n "$ns" ]; then
    seconds_between "$1" $((ns / 1000 + OFFSET_US))
  else
    seconds_between "$1" "$END_SEEN_US"
  fi
}

seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b - a) / 1e6 }'; }

verify() { # <received file>
  [ "$STATE" = done ] || return 0
  cmp -s "$SOURCE" "$1" || STATE=damaged
}

end_transfer() {
  ns_end_processes "$NS_S"
  ns_end_processes "$NS_R"
  wait 2>/dev/null
  link_light
}

# (a) A plain sender into the Server window: the header of a file message, then the file.
transfer_server() { # <run>
  start_server "$CELL_DIR/server-$1" || { STATE=failed SECONDS_TAKEN=- && end_transfer && return; }
  T0=$(now_us)
  in_ns "$NS_S" sh -c '{ printf "file\r\n%s\r\n%s\r\n" "$1" "$2"; cat "$3"; } |
    socat -u - "TCP:$4:$5"' sh "$NAME" "$SIZE" "$SOURCE" "$LINK_RECEIVER_ADDRESS" "$SERVER_PORT" \
    >"$SERVER_DIR/sender.log" 2>&1 &
  SENDER_PID=$!
  watch_transfer "downloads_bytes $SERVER_DIR" server_state
  SECONDS_TAKEN=$(server_seconds "$T0")
  verify "$SERVER_DIR/downloads/$NAME"
  end_transfer
  rm -rf "$SERVER_DIR"
}

# (b) socat into socat, the file alone; the receiver notes when its socat has ended.
transfer_socat() { # <run>
  local out=$CELL_DIR/socat-$1.bin done=$CELL_DIR/socat-$1.done
  in_ns "$NS_R" bash -c 'socat -u "TCP-LISTEN:$1,reuseaddr" "OPEN:$2,creat,trunc"
    echo "$? ${EPOCHREALTIME/./}" >"$3.part" && mv "$3.part" "$3"' \
    bash "$SOCAT_PORT" "$out" "$done" 2>"$CELL_DIR/socat-$1.log" &
  local tries=100
  until in_ns "$NS_R" ss -Hltn "sport = :$SOCAT_PORT" | grep -q .; do
    ((--tries > 0)) || { STATE=failed SECONDS_TAKEN=- && end_transfer && return; }
    sleep 0.05
  done
  T0=$(now_us)
  in_ns "$NS_S" sh -c 'cat "$1" | socat -u - "TCP:$2:$3"' sh "$SOURCE" \
    "$LINK_RECEIVER_ADDRESS" "$SOCAT_PORT" >>"$CELL_DIR/socat-$1.log" 2>&1 &
  SOCAT_DONE=$done
  watch_transfer "file_bytes $out" socat_state
  SECONDS_TAKEN=-
  [ "$STATE" = done ] && SECONDS_TAKEN=$(seconds_between "$T0" "$(awk '{print $2}' "$done")")
  verify "$out"
  end_transfer
  rm -f "$out" "$done"
}

socat_state() {
  [ -e "$SOCAT_DONE" ] || return 0
  STATE=failed
  [ "$(awk '{print $1}' "$SOCAT_DONE")" = 0 ] && STATE=done
}

# (c) The Client window into the Server window. Its time starts at the click, after it has
# connected, as in the loopback benchmark.
transfer_client() { # <run>
  start_server "$CELL_DIR/client-$1" || { STATE=failed SECONDS_TAKEN=- && end_transfer && return; }
  T0=$(now_us)
  in_ns "$NS_S" env QT_QPA_PLATFORM=offscreen "$CLIENT_BIN" --host "$LINK_RECEIVER_ADDRESS" \
    "$SERVER_PORT" "$SOURCE" >"$SERVER_DIR/client.out" 2>"$SERVER_DIR/client.err" &
  SENDER_PID=$!
  watch_transfer "downloads_bytes $SERVER_DIR" server_state
  SECONDS_TAKEN=-
  if [ "$STATE" = done ]; then
    # The click's time stamp comes once SendFile has returned, before the window ends.
    local tries=100 ns clicked
    while kill -0 "$SENDER_PID" 2>/dev/null && ((--tries > 0)); do sleep 0.05; done
    ns=$(awk '/^received /{print $2; exit}' "$SERVER_DIR/out")
    clicked=$(awk '/^sent /{print $2; exit}' "$SERVER_DIR/client.out")
    if [ -n "$clicked" ]; then
      SECONDS_TAKEN=$(seconds_between $((clicked / 1000)) $((ns / 1000)))
    else
      SECONDS_TAKEN=$(server_seconds "$T0")
    fi
  fi
  verify "$SERVER_DIR/downloads/$NAME"
  end_transfer
  rm -rf "$SERVER_DIR"
}

# --- One cell: its link, then the runs. Results go to $CELL_DIR/results, one line a transfer:
#   <kind> <run> <state> <seconds> <longest pause s> <tcp rtt ms> <congestion control seen>
run_cell() { # <cell> <row> <congestion control>
  local cell=$1 row=$2 cc=$3
  CELL_DIR=$work/cell-$cell
  trap 'link_down "$prefix" "$cell"' EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  read -r RATE RTT LOSS DARK CLIENT CUBIC_KIB BBR_KIB <<<"${GRID[row - 1]}"
  local kib=$CUBIC_KIB
  [ "$cc" = bbr ] && kib=$BBR_KIB
  SIZE=$(awk -v k="$kib" -v s="$scale" 'BEGIN { printf "%d", k * 1024 * s }')
  DEADLINE_US=$(awk -v t="$TRANSFER_S" -v s="$scale" 'BEGIN { printf "%d", (4 * t * s + 60) * 1e6 }')
  DARK_US=$(awk -v d="$DARK" 'BEGIN { printf "%d", d * 1e6 }')
  local label
  label=$(row_label "$row")
  link_up "$prefix" "$cell" "$RATE" "$RTT" "$LOSS" "$CELL_DIR" && link_congestion_control "$cc" || {
    echo "setup failed" >"$CELL_DIR/failed"
    echo "cell $cell ($label, $cc): the link could not be made"
    exit 1
  }
  local trip
  trip=$(link_round_trip 10)
  echo "$trip" >"$CELL_DIR/ping"
  read -r trip_min trip_median trip_got trip_sent <<<"$trip"
  echo "cell $cell ($label, $cc): ping min $trip_min ms, median $trip_median ms ($trip_got of $trip_sent back); $((SIZE / 1024)) KiB a file"
  NAME=link-$row-$cc.bin
  SOURCE=$CELL_DIR/$NAME
  head -c "$SIZE" /dev/urandom >"$SOURCE" || exit 1
  OFFSET_US=$(clock_offset_us)
  local run kind order
  for ((run = 1; run <= runs; ++run)); do
    order="server socat client"
    ((run % 2 == 0)) && order="client socat server"
    for kind in $order; do
      wanted "$kind" || continue
      [ "$kind" = client ] && [ "$CLIENT" != yes ] && continue
      "transfer_$kind" "$run"
      local pause
      pause=$(awk -v p="$PAUSE_US" 'BEGIN { printf "%.2f", p / 1e6 }')
      echo "$kind $run $STATE $SECONDS_TAKEN $pause $TCP_RTT $TCP_CC" >>"$CELL_DIR/results"
      echo "cell $cell ($label, $cc) run $run, $kind: $STATE, $SECONDS_TAKEN s, longest pause $pause s, tcp rtt $TCP_RTT ms ($TCP_CC)"
    done
  done
  rm -f "$SOURCE"
}

row_label() { # <row>
  local rate rtt loss dark
  read -r rate rtt loss dark _ <<<"${GRID[$1 - 1]}"
  if [ "$dark" != 0 ]; then
    echo "$rate Mbit/s, $rtt ms, dark $dark s"
  else
    echo "$rate Mbit/s, $rtt ms, $loss % loss"
  fi
}

# --- The report.

# <cell directory> <kind>: "<completed> <of> <median s> <longest pause s>"
summarize_kind() {
  awk -v kind="$2" '$1 == kind {
      n++; if ($5 > pause) pause = $5
      if ($3 == "done") t[++done] = $4
      if ($3 == "damaged") damaged++
    } END {
      if (n == 0) { print "- - - - 0"; exit }
      for (i = 1; i <= done; i++) for (j = i + 1; j <= done; j++) if (t[j] < t[i]) { x = t[i]; t[i] = t[j]; t[j] = x }
      median = "-"
      if (done > 0) median = (done % 2) ? t[(done + 1) / 2] : sprintf("%.2f", (t[done / 2] + t[done / 2 + 1]) / 2)
      printf "%d %d %s %.2f %d\n", done, n, median, pause, damaged
    }' "$1/results" 2>/dev/null || echo "- - - - 0"
}

ratio() { # <median> <socat median>
  awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'
}

median_tcp_rtt() { # <cell directory>
  awk '$6 != "-" { print $6 }' "$1/results" 2>/dev/null | sort -n |
    awk '{ t[NR] = $1 } END { if (NR == 0) print "-"; else print t[int((NR + 1) / 2)] }'
}

report() {
  local verdict=0 cell row cc
  printf '\n%-28s %-5s %7s %7s | %-6s %7s %6s %6s | %-6s %7s %6s | %-6s %7s %6s %6s\n' \
    "link" "cc" "ping" "tcp rtt" "Server" "time s" "×socat" "pause" "socat" "time s" "pause" \
    "Client" "time s" "×socat" "pause"
  for cell in "${!cell_rows[@]}"; do
    row=${cell_rows[cell]} cc=${cell_ccs[cell]}
    local dir=$work/cell-$cell
    if [ -e "$dir/failed" ] || [ ! -e "$dir/results" ]; then
      printf '%-28s %-5s  the link could not be made, or the cell was not run\n' "$(row_label "$row")" "$cc"
      verdict=1
      continue
    fi
    local s_done s_n s_med s_pause s_bad b_done b_n b_med b_pause b_bad c_done c_n c_med c_pause c_bad
    read -r s_done s_n s_med s_pause s_bad <<<"$(summarize_kind "$dir" server)"
    read -r b_done b_n b_med b_pause b_bad <<<"$(summarize_kind "$dir" socat)"
    read -r c_done c_n c_med c_pause c_bad <<<"$(summarize_kind "$dir" client)"
    local s_ratio c_ratio trip
    s_ratio=$(ratio "$s_med" "$b_med")
    c_ratio=$(ratio "$c_med" "$b_med")
    read -r _ trip _ <"$dir/ping"
    printf '%-28s %-5s %7s %7s | %-6s %7s %6s %6s | %-6s %7s %6s | %-6s %7s %6s %6s\n' \
      "$(row_label "$row")" "$cc" "$trip" "$(median_tcp_rtt "$dir")" \
      "$s_done/$s_n" "$s_med" "$s_ratio" "$s_pause" "$b_done/$b_n" "$b_med" "$b_pause" \
      "$c_done/$c_n" "$c_med" "$c_ratio" "$c_pause"
    ((s_bad + b_bad + c_bad > 0)) && echo "  a received file differs from its source" && verdict=1
    if [ "$b_n" != - ] && [ "$b_done" = "$b_n" ] && [ "$s_n" != - ] && ((verdict != 1)); then
      if [ "$s_done" != "$s_n" ] || awk -v r="$s_ratio" -v t="$TARGET" 'BEGIN { exit !(r == "-" || r > t) }'; then
        verdict=3
      fi
    fi
  done
  echo
  echo "Target: where socat completed every run, the Server completes every run within ${TARGET}x socat's median time."
  case $verdict in
  0) echo "Every target met." ;;
  3) echo "A target was missed." ;;
  *) echo "The run failed." ;;
  esac
  return $verdict
}

# --- The run.

cpu_model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
# What the binaries were built from, where this script built them; for another build only
# where its source tree stands now, which may have moved on since.
if [ -e "$build/link-bench-built-from" ] && [ "$build/link-bench-built-from" -nt "$SERVER_BIN" ]; then
  code="built from $(cat "$build/link-bench-built-from")"
else
  code="source now at $(git -C "$(awk -F= '/^CMAKE_HOME_DIRECTORY/ { print $2 }' \
    "$build/CMakeCache.txt" 2>/dev/null)" describe --always --dirty 2>/dev/null || echo unknown)"
fi
echo "Real links: $runs runs a cell, sizes x $scale, congestion control: ${ccs[*]}"
echo "Machine: $(nproc) cores ($cpu_model), kernel $(uname -r); binaries: $build ($code)"

cell_rows=() cell_ccs=()
for row in "${row_list[@]}"; do
  for cc in "${ccs[@]}"; do
    cell_rows+=("$row")
    cell_ccs+=("$cc")
  done
done
# Most of a cell's time is spent waiting on its link, so more cells than cores fit; on a
# small machine the round trips grow with the load, which the ping and tcp rtt columns show.
[ -n "$jobs" ] || jobs=$(($(nproc) + 1))
((jobs > ${#cell_rows[@]})) && jobs=${#cell_rows[@]}
echo "Cells: ${#cell_rows[@]}, $jobs at a time"

running_cells() {
  local pid count=0
  for pid in "${cell_pids[@]}"; do kill -0 "$pid" 2>/dev/null && ((++count)); done
  echo "$count"
}

started=$(now_us)
for cell in "${!cell_rows[@]}"; do
  while (($(running_cells) >= jobs)); do wait -n; done
  mkdir -p "$work/cell-$cell"
  run_cell "$cell" "${cell_rows[cell]}" "${cell_ccs[cell]}" &
  cell_pids+=($!)
done
wait
trap '' INT TERM
report
verdict=$?
echo "Wall time: $(seconds_between "$started" "$(now_us)") s"
cell_pids=()
clean_up
exit $verdict
