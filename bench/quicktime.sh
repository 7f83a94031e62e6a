#!/usr/bin/env bash
# The QuickTime writer's throughput: a 60 s 1080p H.264 stream of about 4 Mbit/s remuxed into a
# movie by bench/qt_remux (our writer) beside "ffmpeg -v error -y -i in.h264 -c copy out.mov" on
# the same input and folder, each run 5 times under hyperfine; prints MB/s of both and their
# ratio, then the Google Benchmark figures (layout and write in one process, the sizing calls on
# a 7200 s export list).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target qt_remux bench_quicktime >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 60 -c:v libx264 -preset veryfast \
  -bf 0 -g 25 -b:v 4M -maxrate 4M -bufsize 8M -pix_fmt yuv420p -f h264 "$out/in.h264"

hyperfine --warmup 1 --runs 5 --export-json "$out/times.json" \
  -n ours "build/release/bench/qt_remux $out/in.h264 $out/ours.mov 25" \
  -n ffmpeg "ffmpeg -nostdin -v error -y -r 25 -i $out/in.h264 -c copy $out/ffmpeg.mov" >&2

/usr/bin/python3 - "$out/times.json" "$out/in.h264" <<'PY'
import json, os, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
megabytes = os.path.getsize(sys.argv[2]) / 1e6
for name in ("ours", "ffmpeg"):
    r = results[name]
    print(f"{name}: {r['mean']:.3f}s wall ({megabytes / r['mean']:.0f} MB/s of {megabytes:.1f} MB input)")
print(f"quicktime remux: ours/ffmpeg wall-time ratio = {results['ours']['mean'] / results['ffmpeg']['mean']:.2f}")
PY
build/release/bench/bench_quicktime --benchmark_counters_tabular=true
