#!/usr/bin/env bash
# CPU time of taking the camera simulator's 1080p stream over RTSP/TCP for SECONDS (20 unless
# given): our client (bench/rtsp_ingest, samples dropped, keep-alive on) beside
# "ffmpeg -rtsp_transport tcp -i URL -t SECONDS -c copy -f null -", each run 3 times under
# hyperfine. Prints user + system CPU seconds of both and their ratio (ours / ffmpeg).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
bash scripts/install-deps
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target rtsp_ingest >/dev/null

out=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null || true; rm -rf "$out"' EXIT
. bench/simulator.sh
start_camera_simulator "$out"
url="rtsp://127.0.0.1:$port/h264-1080p"

hyperfine --runs 3 --export-json "$out/times.json" \
  -n ours "build/release/bench/rtsp_ingest $url tcp $seconds" \
  -n ffmpeg "ffmpeg -nostdin -v error -rtsp_transport tcp -i $url -t $seconds -c copy -f null -" >&2

/usr/bin/python3 - "$out/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
cpu = {name: results[name]["user"] + results[name]["system"] for name in ("ours", "ffmpeg")}
for name in ("ours", "ffmpeg"):
    r = results[name]
    print(f"{name}: user={r['user']:.3f}s system={r['system']:.3f}s user+system={cpu[name]:.3f}s "
          f"wall={r['mean']:.2f}s")
print(f"rtsp_ingest: ours/ffmpeg user+system CPU ratio = {cpu['ours'] / cpu['ffmpeg']:.2f}")
PY
