# Emulated links for scripts/link-bench.sh: a sender and a receiver namespace joined through a
# link namespace, where a token bucket sets the rate, a VDE wire filter the delay and an
# nftables rule on the bridge the loss and the outages. Sourced, not run.
#
# One link, of cell C with prefix P (namespace names must not clash between cells):
#
#   P<C>s: eth0 10.77.0.1 ─veth─ s0 ┐                              ┌ r0 ─veth─ eth0 10.77.0.2 :P<C>r
#                         P<C>l:   brS ─ tA ═ vde_switch ═ wirefilter ═ tB ─ br0
#
# Nothing is routed out of these namespaces: they have no default route, and the only
# addresses are the two above.

LINK_SENDER_ADDRESS=10.77.0.1
LINK_RECEIVER_ADDRESS=10.77.0.2
LINK_NET=10.77.0.0/24

link_names() { # <prefix> <cell>: sets NS_S NS_R NS_L
  NS_S="$1$2s" NS_R="$1$2r" NS_L="$1$2l"
}

in_ns() { # <namespace> <command...>
  local ns=$1
  shift
  ip netns exec "$ns" "$@"
}

# TCP segments one by one: a veth hands the bridge packets of up to 64 KiB otherwise, and the
# loss rule would drop forty segments at once where a real link drops one.
link_one_segment_per_packet() { # <namespace> <device>
  ip -n "$1" link set dev "$2" gso_max_segs 1 gso_max_size 1500
}

link_namespaces() {
  local ns
  for ns in "$NS_S" "$NS_R" "$NS_L"; do
    ip netns add "$ns" || return 1
    ip -n "$ns" link set lo up || return 1
  done
}

# The veths, taps and bridges of the picture above, all up.
link_devices() {
  ip -n "$NS_L" link add s0 type veth peer name eth0 netns "$NS_S" || return 1
  ip -n "$NS_L" link add r0 type veth peer name eth0 netns "$NS_R" || return 1
  link_one_segment_per_packet "$NS_S" eth0 && link_one_segment_per_packet "$NS_R" eth0 &&
    link_one_segment_per_packet "$NS_L" s0 && link_one_segment_per_packet "$NS_L" r0 || return 1
  ip -n "$NS_L" tuntap add dev tA mode tap && ip -n "$NS_L" tuntap add dev tB mode tap || return 1
  ip -n "$NS_L" link add brS type bridge && ip -n "$NS_L" link add br0 type bridge || return 1
  ip -n "$NS_L" link set s0 master brS && ip -n "$NS_L" link set tA master brS || return 1
  ip -n "$NS_L" link set tB master br0 && ip -n "$NS_L" link set r0 master br0 || return 1
  local device
  for device in s0 r0 tA tB brS br0; do ip -n "$NS_L" link set "$device" up || return 1; done
  ip -n "$NS_S" link set eth0 up && ip -n "$NS_R" link set eth0 up
}

# Addresses on the two ends, and each end's neighbour entry fixed, so that no ARP goes over a
# link that loses packets or goes dark.
link_addresses() {
  ip -n "$NS_S" addr add "$LINK_SENDER_ADDRESS/24" dev eth0 || return 1
  ip -n "$NS_R" addr add "$LINK_RECEIVER_ADDRESS/24" dev eth0 || return 1
  local mac_s mac_r
  mac_s=$(in_ns "$NS_S" cat /sys/class/net/eth0/address)
  mac_r=$(in_ns "$NS_R" cat /sys/class/net/eth0/address)
  ip -n "$NS_S" neigh replace "$LINK_RECEIVER_ADDRESS" lladdr "$mac_r" dev eth0 nud permanent &&
    ip -n "$NS_R" neigh replace "$LINK_SENDER_ADDRESS" lladdr "$mac_s" dev eth0 nud permanent
}

# The rate, both ways, on the link namespace's ends of the veths, with one bandwidth-delay
# product of queue (at least 64 KiB). The bucket holds 2.5 ms of the rate, at least 16 KiB.
link_rate() { # <Mbit/s> <round trip ms>
  local bits=$(($1 * 1000000))
  local burst=$((bits / 8 / 400)) limit=$((bits / 8 * $2 / 1000))
  ((burst < 16384)) && burst=16384
  ((limit < 65536)) && limit=65536
  local device
  for device in s0 r0; do
    ip netns exec "$NS_L" tc qdisc add dev "$device" root tbf rate "${1}mbit" burst "$burst" \
      limit "$limit" || return 1
  done
}

# Half the round trip each way: wirefilter delays both directions by -d.
link_delay() { # <round trip ms> <directory for the switch's socket and the logs>
  local dir=$2 half=$(($1 / 2))
  in_ns "$NS_L" vde_switch --daemon --hub --tap tA --sock "$dir/vde" --pidfile "$dir/vde.pid" \
    </dev/null >"$dir/vde.log" 2>&1 || return 1
  local tries=0
  until [ -S "$dir/vde/ctl" ]; do
    ((++tries > 100)) && { echo "vde_switch did not start: $(cat "$dir/vde.log")"; return 1; }
    sleep 0.05
  done
  in_ns "$NS_L" setsid -f sh -c "sleep infinity | wirefilter -v '$dir/vde:tap://tB' -d $half" \
    </dev/null >"$dir/wirefilter.log" 2>&1
}

# Loss on br0 only (the link namespace has two bridges, and a frame crosses both), both ways;
# the chain "dark" is where an outage puts its drop-all rule.
link_loss() { # <percent>
  local loss_rule=""
  (($1 > 0)) && loss_rule="iifname { \"tB\", \"r0\" } numgen random mod 100 < $1 drop"
  in_ns "$NS_L" nft -f - <<EOF
table bridge link {
  chain dark {
  }
  chain forward {
    type filter hook forward priority 0; policy accept;
    iifname { "tB", "r0" } jump dark
    $loss_rule
  }
}
EOF
}

link_dark() { in_ns "$NS_L" nft add rule bridge link dark drop; }
link_light() { in_ns "$NS_L" nft flush chain bridge link dark; }

# The congestion control of both ends' route to each other. A namespace other than the first
# may only pick what tcp_allowed_congestion_control lists (here: reno and bbr), but a route
# may name any that the kernel has.
link_congestion_control() { # <cubic|bbr>
  ip -n "$NS_S" route replace "$LINK_NET" dev eth0 proto kernel scope link \
    src "$LINK_SENDER_ADDRESS" congctl "$1" &&
    ip -n "$NS_R" route replace "$LINK_NET" dev eth0 proto kernel scope link \
      src "$LINK_RECEIVER_ADDRESS" congctl "$1"
}

link_up() { # <prefix> <cell> <Mbit/s> <round trip ms> <loss %> <directory>
  link_names "$1" "$2"
  link_namespaces && link_devices && link_addresses && link_rate "$3" "$4" &&
    link_delay "$4" "$6" && link_loss "$5"
}

# Ends every process in the cell's namespaces (the switch and the wire filter run there too,
# in sessions of their own) and removes the namespaces, which takes their devices along.
link_down() { # <prefix> <cell>
  link_names "$1" "$2"
  local ns
  for ns in "$NS_S" "$NS_R" "$NS_L"; do ns_end_processes "$ns"; done
  for ns in "$NS_S" "$NS_R" "$NS_L"; do
    [ -e "/run/netns/$ns" ] && ip netns del "$ns" 2>/dev/null
  done
  return 0
}

# TERM, and KILL for whatever is left after a second; then a moment for those to be gone.
ns_end_processes() { # <namespace>
  [ -e "/run/netns/$1" ] || return 0
  local pids
  pids=$(ip netns pids "$1" 2>/dev/null)
  [ -n "$pids" ] || return 0
  kill $pids 2>/dev/null
  ns_wait_empty "$1"
  pids=$(ip netns pids "$1" 2>/dev/null)
  [ -n "$pids" ] && kill -KILL $pids 2>/dev/null && ns_wait_empty "$1"
  return 0
}

ns_wait_empty() { # <namespace>
  local tries=0
  while [ -n "$(ip netns pids "$1" 2>/dev/null)" ] && ((++tries <= 20)); do sleep 0.05; done
}

# The round trip of an idle link, from the sender: "<min> <median> <replies> <sent>" in ms,
# by ping where it is installed and otherwise by an ICMP echo of Python's.
link_round_trip() { # <count>
  if command -v ping >/dev/null; then
    in_ns "$NS_S" ping -n -c "$1" -i 0.2 -W 2 "$LINK_RECEIVER_ADDRESS" 2>/dev/null |
      sed -n 's/.*time=\([0-9.]*\) ms.*/\1/p' | summarize_round_trips "$1"
  elif command -v python3 >/dev/null; then
    in_ns "$NS_S" python3 - "$LINK_RECEIVER_ADDRESS" "$1" <<'EOF' | summarize_round_trips "$1"
import os, socket, struct, sys, time
def checksum(data):
    total = sum(struct.unpack('!%dH' % (len(data) // 2), data))
    total = (total >> 16) + (total & 0xffff)
    return ~(total + (total >> 16)) & 0xffff
address, count = sys.argv[1], int(sys.argv[2])
echo = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
echo.settimeout(2)
ident = os.getpid() & 0xffff
for sequence in range(count):
    unsummed = struct.pack('!BBHHH', 8, 0, 0, ident, sequence) + b'x' * 56
    packet = struct.pack('!BBHHH', 8, 0, checksum(unsummed), ident, sequence) + b'x' * 56
    start = time.monotonic()
    echo.sendto(packet, (address, 0))
    while True:
        try:
            reply = echo.recv(2048)
        except socket.timeout:
            break
        kind, _, _, got_ident, got_sequence = struct.unpack('!BBHHH', reply[20:28])
        if kind == 0 and got_ident == ident and got_sequence == sequence:
            print('%.1f' % ((time.monotonic() - start) * 1000), flush=True)
            break
    time.sleep(0.2)
EOF
  else
    echo "- - 0 $1"
  fi
}

summarize_round_trips() { # <sent>; one time a line on standard input
  sort -n | awk -v sent="$1" '{ t[NR] = $1 } END {
    if (NR == 0) { print "- - 0", sent; exit }
    print t[1], t[int((NR + 1) / 2)], NR, sent }'
}
