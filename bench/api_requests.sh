#!/usr/bin/env bash
# Requests per second of the recorder's API beside lighttpd serving the same bytes as a static
# file: wrk with 1 and 64 connections for 10 s each, every request on a connection of its own
# ("Connection: close": the recorder closes after each reply), with the local access token. The
# recorder runs the Release build on a fresh data folder with one demo camera of the simulator.
# Resources: the camera status, the devices list and the camera-type list (version 2). Prints one
# line per resource and connection count in bench/run's form, with the latency percentiles.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target vistrel-recorder >/dev/null
source bench/simulator.sh
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
seconds=${API_BENCH_SECONDS:-10}

start_camera_simulator "$work" --port 0
pids+=("$sim")
mkdir -p "$work/www"
source bench/recorder.sh
start_recorder "$work" --token-object "vistrel_bench_$$" --demo-camera "rtsp://127.0.0.1:$port/h264-640"
pids+=("$recorder")
# The camera streams before its status is measured.
for _ in $(seq 300); do
  curl -s -H "$auth" "$base/qnnvr/status/camera/1" | grep -q '"videoState": "0"' && break
  sleep 0.1
done

# lighttpd serves each reply's bytes from a file of the same size.
lport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/lighttpd.conf" <<EOF
server.document-root = "$work/www"
server.bind = "127.0.0.1"
server.port = $lport
server.max-keep-alive-requests = 0
server.errorlog = "$work/lighttpd.log"
mimetype.assign = (".json" => "application/json")
EOF
declare -A paths=([status]="/qnnvr/status/camera/1" [devices]="/qnnvr/devices" [types]="/qnnvr/cameratypes/types?v=2")
for name in "${!paths[@]}"; do
  curl -s -H "$auth" "$base${paths[$name]}" >"$work/www/$name.json"
  [ -s "$work/www/$name.json" ] || { echo "no reply for ${paths[$name]}"; exit 1; }
done
lighttpd -D -f "$work/lighttpd.conf" &
pids+=("$!")
for _ in $(seq 50); do curl -s "http://127.0.0.1:$lport/status.json" >/dev/null && break; sleep 0.1; done

# Requests per second and latency of one wrk run: "RATE P50_MS P99_MS".
measure() {
  local url=$1 connections=$2 header=$3
  wrk -t "$(( connections < 4 ? 1 : 4 ))" -c "$connections" -d "${seconds}s" --latency \
    -H "Connection: close" ${header:+-H "$header"} "$url" >"$work/wrk" 2>&1 || true
  wrk_figures "$work/wrk" | cut -d' ' -f1-3
}
for name in status devices types; do
  for c in 1 64; do
    read -r ours op50 op99 < <(measure "$base${paths[$name]}" "$c" "$auth")
    read -r peer pp50 pp99 < <(measure "http://127.0.0.1:$lport/$name.json" "$c" "")
    python3 -c "import sys; o,p=float(sys.argv[1]),float(sys.argv[2]); print(f'api_{sys.argv[3]}/{sys.argv[4]}conn: ours={1e6/o:.4g} peer={1e6/p:.4g} ratio={p/o:.3f} us/request (lower is better); ours={o:.0f}/s peer={p:.0f}/s; p50 {sys.argv[5]}/{sys.argv[7]} ms, p99 {sys.argv[6]}/{sys.argv[8]} ms')" \
      "$ours" "$peer" "$name" "$c" "$op50" "$op99" "$pp50" "$pp99"
  done
done
