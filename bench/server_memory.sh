#!/usr/bin/env bash
# Memory per idle connection of the HTTP and HTTPS servers: 500 connections from five loopback
# addresses (127.0.0.2 to .6), HTTPS ones after their handshake, none sending a request. Prints
# the host's VmRSS growth per connection for each protocol. Builds the Release configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target server_memory_host >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One fresh host per protocol, so that neither measures memory the other freed. The host's log
# goes to a file: each TLS client's close counts as a reset, which it logs.
for protocol in HTTP HTTPS; do
  coproc HOST { exec build/release/bench/server_memory_host "$work/tls" 2>>"$work/host.log"; }
  host=$HOST_PID
  read -r ready http https <&"${HOST[0]}"
  [ "$ready" = READY ] || { echo "host did not start"; exit 1; }
  port=$http
  [ "$protocol" = HTTPS ] && port=$https
  python3 - "$host" "$protocol" "$port" <<'PY'
import os, socket, ssl, sys, time
pid, protocol, port = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
COUNT, SOURCES = 500, ["127.0.0.%d" % i for i in range(2, 7)]

def rss_kib():
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])

def descriptors():
    return len(os.listdir("/proc/%d/fd" % pid))

context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
# One connection first, so that one-time costs (the TLS library's tables) stay out of the figure.
first = socket.create_connection(("127.0.0.1", port))
if protocol == "HTTPS":
    first = context.wrap_socket(first)
time.sleep(0.5)
before, fds = rss_kib(), descriptors()
conns = []
for i in range(COUNT):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind((SOURCES[i % len(SOURCES)], 0))
    sock.connect(("127.0.0.1", port))
    if protocol == "HTTPS":
        sock = context.wrap_socket(sock)
    conns.append(sock)
deadline = time.monotonic() + 60
while descriptors() < fds + COUNT and time.monotonic() < deadline:
    time.sleep(0.05)
time.sleep(0.5)
after = rss_kib()
print("%s idle connection: %.1f KiB VmRSS each (%d KiB for %d, %d descriptors more)" %
      (protocol, (after - before) / COUNT, after - before, COUNT, descriptors() - fds))
PY
  kill "$host"
  wait "$host" 2>/dev/null || true
done
