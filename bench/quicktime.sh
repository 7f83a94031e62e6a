#!/usr/bin/env bash
# The segment writer's throughput: a 60 s 1080p H.264 stream of about 4 Mbit/s (30 MB) and ten of
# them one after another (300 MB) written by bench/qt_segment (the recorder's streaming segment
# writer on its thread, fed one sample per NAL unit as the recording output stream feeds it)
# beside "ffmpeg -v error -y -r 25 -i in.h264 -c copy out.mov" on the same input and folder, each
# run RUNS times (5 unless given) under hyperfine. Our writer flushes its files to the disk
# (fdatasync at a key frame every 2 s and at close) before it reports a segment finished; ffmpeg
# leaves them in the page cache. So a second peer, "ffmpeg+sync", also runs `sync -d` on its
# output: the same job done to the same durability. Process start-up is taken out of both: each side
# also writes a one-picture file, and MB/s is the input's size over the median time above that.
# Then the Google Benchmark figures (layout and write in one process, the sizing calls on a
# 7200 s export list).
#   bench/quicktime.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
bash scripts/install-deps
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target qt_segment bench_quicktime >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 60 -c:v libx264 -preset veryfast \
  -bf 0 -g 25 -b:v 4M -maxrate 4M -bufsize 8M -pix_fmt yuv420p -f h264 "$out/in30.h264"
for _ in $(seq 10); do cat "$out/in30.h264"; done >"$out/in300.h264"
ffmpeg -nostdin -v error -y -i "$out/in30.h264" -frames:v 1 -c copy -f h264 "$out/in1.h264"

commands=()
for input in 1 30 300; do
  commands+=(-n "ours$input" "build/release/bench/qt_segment $out/in$input.h264 $out/o"
    -n "ffmpeg$input" "ffmpeg -nostdin -v error -y -r 25 -i $out/in$input.h264 -c copy $out/o/ffmpeg.mov"
    -n "ffmpeg+sync$input" "sh -c 'ffmpeg -nostdin -v error -y -r 25 -i $out/in$input.h264 -c copy $out/o/ffmpeg.mov && sync -d $out/o/ffmpeg.mov'")
done
hyperfine --warmup 1 --runs "$runs" --prepare "rm -rf $out/o && mkdir $out/o" \
  --export-json "$out/times.json" "${commands[@]}" >&2

/usr/bin/python3 - "$out/times.json" "$out" <<'PY'
import json, os, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
folder = sys.argv[2]
names = {"ffmpeg": "ffmpeg -c copy", "ffmpeg+sync": "ffmpeg -c copy, then sync -d"}
for peer in ("ffmpeg", "ffmpeg+sync"):
    print(f"start-up (one-picture file): ours={results['ours1'] * 1e3:.1f} ms "
          f"peer={results[peer + '1'] * 1e3:.1f} ms ({names[peer]})")
for size in (30, 300):
    megabytes = os.path.getsize(os.path.join(folder, f"in{size}.h264")) / 1e6
    rates = {side: megabytes / max(results[f"{side}{size}"] - results[f"{side}1"], 1e-6)
             for side in ("ours", "ffmpeg", "ffmpeg+sync")}
    for peer in ("ffmpeg", "ffmpeg+sync"):
        print(f"SegmentWrite/{size}MB: ours={rates['ours']:.0f} peer={rates[peer]:.0f} "
              f"ratio={rates['ours'] / rates[peer]:.2f} MB/s after start-up of {megabytes:.1f} MB "
              f"(higher is better; peer: {names[peer]})")
PY
build/release/bench/bench_quicktime --benchmark_counters_tabular=true
