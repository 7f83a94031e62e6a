#!/usr/bin/env bash
# Requests per second of the recorder's API beside lighttpd serving the same bytes as a static
# file: wrk with 1 and 64 connections for 10 s each, with the local access token, in two modes on
# both sides alike: "keep", connections kept open between requests (HTTP/1.1's default, lighttpd's
# default keep-alive), and "close", every request on a connection of its own ("Connection: close"
# from wrk, lighttpd with keep-alive off). The recorder runs the Release build (or the program
# VISTREL_RECORDER names) on a fresh data folder with one demo camera of the simulator. Resources:
# the camera status (a small JSON reply), the devices list and the camera-type list (version 2).
# Prints one line per resource, connection count and mode in bench/run's form, with the latency
# percentiles and wrk's read errors (a connection the server closed while wrk meant to reuse it).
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

# lighttpd serves each reply's bytes from a file of the same size: one instance with keep-alive
# off, one with its default.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
declare -A lports=([close]=$(free_port) [keep]=$(free_port))
for mode in close keep; do
  keepalive=""
  [ "$mode" = close ] && keepalive="server.max-keep-alive-requests = 0"
  cat >"$work/lighttpd-$mode.conf" <<EOF
server.document-root = "$work/www"
server.bind = "127.0.0.1"
server.port = ${lports[$mode]}
$keepalive
server.errorlog = "$work/lighttpd-$mode.log"
mimetype.assign = (".json" => "application/json")
EOF
done
declare -A paths=([status]="/qnnvr/status/camera/1" [devices]="/qnnvr/devices" [types]="/qnnvr/cameratypes/types?v=2")
for name in "${!paths[@]}"; do
  curl -s -H "$auth" "$base${paths[$name]}" >"$work/www/$name.json"
  [ -s "$work/www/$name.json" ] || { echo "no reply for ${paths[$name]}"; exit 1; }
done
for mode in close keep; do
  lighttpd -D -f "$work/lighttpd-$mode.conf" &
  pids+=("$!")
  for _ in $(seq 50); do curl -s "http://127.0.0.1:${lports[$mode]}/status.json" >/dev/null && break; sleep 0.1; done
done

# Requests per second, latency and read errors of one wrk run: "RATE P50_MS P99_MS ERRORS".
measure() {
  local url=$1 connections=$2 mode=$3 header=$4
  local close=()
  [ "$mode" = close ] && close=(-H "Connection: close")
  wrk -t "$(( connections < 4 ? 1 : 4 ))" -c "$connections" -d "${seconds}s" --latency \
    "${close[@]}" ${header:+-H "$header"} "$url" >"$work/wrk" 2>&1 || echo "wrk exit status $?" >>"$work/wrk"
  local errors
  errors=$(sed -n 's/.*Socket errors:.*read \([0-9]*\).*/\1/p' "$work/wrk")
  local figures
  figures=$(wrk_figures "$work/wrk") || { echo "wrk gave no figures for $url ($mode):" >&2; cat "$work/wrk" >&2; exit 1; }
  echo "$(cut -d' ' -f1-3 <<<"$figures") ${errors:-0}"
}
for name in status devices types; do
  for c in 1 64; do
    for mode in keep close; do
      read -r ours op50 op99 oerr < <(measure "$base${paths[$name]}" "$c" "$mode" "$auth")
      read -r peer pp50 pp99 perr < <(measure "http://127.0.0.1:${lports[$mode]}/$name.json" "$c" "$mode" "")
      python3 -c "import sys; o,p=float(sys.argv[1]),float(sys.argv[2]); print(f'api_{sys.argv[3]}/{sys.argv[4]}conn/{sys.argv[9]}: ours={1e6/o:.4g} peer={1e6/p:.4g} ratio={p/o:.3f} us/request (lower is better); ours={o:.0f}/s peer={p:.0f}/s; p50 {sys.argv[5]}/{sys.argv[7]} ms, p99 {sys.argv[6]}/{sys.argv[8]} ms; read errors {sys.argv[10]}/{sys.argv[11]}')" \
        "$ours" "$peer" "$name" "$c" "$op50" "$op99" "$pp50" "$pp99" "$mode" "$oerr" "$perr"
    done
  done
done
