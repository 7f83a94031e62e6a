#!/usr/bin/env bash
# A private DNS-SD responder for the announcement tests: a D-Bus system bus of its own at DIR/bus,
# and avahi-daemon on it inside new network and mount namespaces, where only the loopback
# interface exists (with multicast turned on for it), so that nothing leaves the machine and no
# daemon of the machine is touched. Prints "READY <bus address>" once the daemon has started, or
# "UNAVAILABLE <reason>" and exits. Runs until SIGTERM, then ends both daemons.
# Usage: mdns_peer.sh DIR
set -u
dir=$1
unavailable() { echo "UNAVAILABLE $*"; exit 0; }

for program in dbus-daemon avahi-daemon unshare ip; do
  command -v "$program" >/dev/null 2>&1 || unavailable "$program is not installed"
done
[ "$(id -u)" -eq 0 ] || unavailable "network namespaces need root"

pids=()
finish() { [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null; wait; exit 0; }
trap finish TERM INT

cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
cat >"$dir/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF

dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile >"$dir/dbus.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -S "$dir/bus" ] && break; sleep 0.05; done
[ -S "$dir/bus" ] || { kill "${pids[@]}" 2>/dev/null; unavailable "dbus-daemon did not start: $(tail -n 3 "$dir/dbus.log")"; }
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus"

# A fresh /run in the mount namespace holds the daemon's pid file and socket.
unshare --mount --net sh -c 'mount -t tmpfs tmpfs /run && mkdir /run/avahi-daemon &&
  ip link set lo up && ip link set lo multicast on &&
  exec avahi-daemon -f "$1" --no-drop-root --no-chroot --no-rlimits --no-proc-title' sh "$dir/avahi.conf" \
  >"$dir/avahi.log" 2>&1 &
pids+=($!)
for _ in $(seq 600); do
  grep -q "Server startup complete" "$dir/avahi.log" 2>/dev/null && break
  kill -0 "${pids[1]}" 2>/dev/null || break
  sleep 0.05
done
if ! grep -q "Server startup complete" "$dir/avahi.log" 2>/dev/null; then
  kill "${pids[@]}" 2>/dev/null
  wait
  unavailable "avahi-daemon did not start: $(tail -n 3 "$dir/avahi.log" | tr '\n' ' ')"
fi
echo "READY $DBUS_SYSTEM_BUS_ADDRESS"
wait
