#!/usr/bin/env bash
# Memory per idle connection of the HTTP and HTTPS servers: 500 connections from five loopback
# addresses (127.0.0.2 to .6), HTTPS ones after their handshake, none sending a request. Prints
# the host's VmRSS growth per connection for each protocol. Then what endless heads cost: 1,000
# connections from the same addresses each send a request line and header lines without end,
# until the server closes them, beside lighttpd taking the same; prints the peak VmRSS growth over
# idle and the growth left once they are closed, for both, and the ratio of the peaks. Builds the
# Release configuration; SERVER_MEMORY_HOST names another build's host to measure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target server_memory_host >/dev/null
host_program=${SERVER_MEMORY_HOST:-build/release/bench/server_memory_host}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One fresh host per protocol, so that neither measures memory the other freed. The host's log
# goes to a file: each TLS client's close counts as a reset, which it logs.
for protocol in HTTP HTTPS; do
  coproc HOST { exec "$host_program" "$work/tls" 2>>"$work/host.log"; }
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

# Endless heads: "PEAK_KIB LEFT_KIB" of the server whose pid and port are given.
endless_heads() {
  python3 - "$1" "$2" <<'PY'
import selectors, socket, sys, time
pid, port = int(sys.argv[1]), int(sys.argv[2])
COUNT, SOURCES = 1000, ["127.0.0.%d" % i for i in range(2, 7)]
LINE = b"X-Pad: " + b"a" * 1000 + b"\r\n"

def rss_kib():
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])

time.sleep(0.5)
idle = rss_kib()
selector = selectors.DefaultSelector()
for i in range(COUNT):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind((SOURCES[i % len(SOURCES)], 0))
    sock.connect(("127.0.0.1", port))
    sock.setblocking(False)
    sock.send(b"GET / HTTP/1.1\r\nHost: x\r\n")
    selector.register(sock, selectors.EVENT_WRITE | selectors.EVENT_READ)
peak = idle
deadline = time.monotonic() + 120
sent = {}
while selector.get_map() and time.monotonic() < deadline:
    for key, events in selector.select(timeout=0.2):
        sock = key.fileobj
        try:
            if events & selectors.EVENT_READ and not sock.recv(65536):
                raise ConnectionResetError
            if events & selectors.EVENT_WRITE:
                sent[sock] = sent.get(sock, 0) + sock.send(LINE * 16)
                # Past any server's bound by far: the sender stops, the connection stays.
                if sent[sock] > 8 << 20:
                    selector.modify(sock, selectors.EVENT_READ)
        except (BlockingIOError, InterruptedError):
            pass
        except OSError:
            selector.unregister(sock)
            sock.close()
    peak = max(peak, rss_kib())
for key in list(selector.get_map().values()):
    key.fileobj.close()
time.sleep(2)
print(peak - idle, rss_kib() - idle)
PY
}

coproc HOST { exec "$host_program" "$work/tls" 2>>"$work/host.log"; }
host=$HOST_PID
read -r ready http https <&"${HOST[0]}"
[ "$ready" = READY ] || { echo "host did not start"; exit 1; }
read -r oursPeak oursLeft < <(endless_heads "$host" "$http")
kill "$host"
wait "$host" 2>/dev/null || true
mkdir -p "$work/www"
lport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/lighttpd.conf" <<EOF
server.document-root = "$work/www"
server.bind = "127.0.0.1"
server.port = $lport
server.max-connections = 2048
server.max-fds = 4096
server.errorlog = "$work/lighttpd.log"
EOF
lighttpd -D -f "$work/lighttpd.conf" &
peer=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$lport/" && break; sleep 0.1; done
read -r peerPeak peerLeft < <(endless_heads "$peer" "$lport")
kill "$peer"
wait "$peer" 2>/dev/null || true
python3 -c "import sys; o,p,ol,pl=map(int,sys.argv[1:5]); print(f'endless_heads_1000conn_peak_rss: ours={o/1024:.1f} peer={p/1024:.1f} ratio={o/max(p,1):.2f} MiB over idle (peer: lighttpd); left after they closed: ours={ol/1024:.1f} peer={pl/1024:.1f} MiB')" \
  "$oursPeak" "$peerPeak" "$oursLeft" "$peerLeft"
