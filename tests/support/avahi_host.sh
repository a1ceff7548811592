#!/bin/sh
# One host of a test's own local network, run inside a network namespace the test made: a
# private system bus and a real avahi-daemon on it, both in a mount namespace of their own
# with a fresh /run, so that two such hosts on one machine share no run files and the
# machine's own /run is left alone. The bus listens at DIR/system_bus_socket, where programs
# outside the mount namespace reach it (DBUS_SYSTEM_BUS_ADDRESS).
#
# avahi_host.sh DIR HOST-NAME INTERFACE
# Prints "ready" once the daemon answers on the bus, and again after each line "restart" on
# its standard input, which stops the avahi-daemon and starts a new one on the same bus. Runs
# until killed, and the daemons with it (they stay in its process group).
set -eu
dir=$1 host=$2 interface=$3

cat >"$dir/dbus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
CONF

cat >"$dir/avahi-daemon.conf" <<CONF
[server]
host-name=$host
use-ipv4=yes
use-ipv6=no
allow-interfaces=$interface
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
CONF

exec unshare --mount --propagation private sh -eu -c '
  dir=$1
  mount -t tmpfs line-transfer-test /run
  mkdir /run/dbus /run/avahi-daemon
  ln -s "$dir/system_bus_socket" /run/dbus/system_bus_socket
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus_socket"
  dbus-daemon --config-file="$dir/dbus.conf" --nofork --nopidfile 2>"$dir/dbus-daemon.log" &
  until [ -S "$dir/system_bus_socket" ]; do sleep 0.02; done
  start_avahi() {
    avahi-daemon --file="$dir/avahi-daemon.conf" --no-chroot --no-drop-root --no-rlimits \
      --no-proc-title 2>>"$dir/avahi-daemon.log" &
    avahi=$!
    until dbus-send --system --print-reply --dest=org.freedesktop.Avahi / \
        org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q "int32 2"; do
      sleep 0.02
    done
    echo ready
  }
  start_avahi
  while read -r command; do
    [ "$command" = restart ] || continue
    kill "$avahi"
    wait "$avahi" || true
    start_avahi
  done
  wait
' sh "$dir"
