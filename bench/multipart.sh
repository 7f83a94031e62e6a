#!/usr/bin/env bash
# Multipart parse throughput on two 200 MB streams made here (never committed): a 1280 x 960
# MJPEG capture from ffmpeg's mpjpeg muxer and a 1280 x 960 H.264 stream in this system's own
# format. Our reader (64 KiB reads from memory) beside a bare memmem scan for the delimiter (the
# ceiling) and, for the MJPEG capture, `ffmpeg -benchmark -f mpjpeg -i capture -c copy -f null -`.
# Prints a table of MB/s and parts/s. Builds the Release configuration in build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target bench_multipart >/dev/null
fixtures="$PWD/build/release/multipart-fixtures"
results=build/release/bench-results
mkdir -p "$fixtures" "$results"
export QN_MULTIPART_BENCH_DIR="$fixtures"
export QN_SOURCE_DIR="$PWD"
build/release/bench/bench_multipart --benchmark_format=json --benchmark_out="$results/bench_multipart.json" \
  --benchmark_out_format=json --benchmark_repetitions=3 >/dev/null

capture="$fixtures/mjpeg.mpjpeg"
frames=$(ffprobe -v error -f mpjpeg -count_packets -select_streams v:0 -show_entries stream=nb_read_packets \
  -of csv=p=0 "$capture")
# The best of three runs of ffmpeg's demuxer copying every picture to nowhere.
best=""
for _ in 1 2 3; do
  rtime=$(ffmpeg -hide_banner -nostdin -benchmark -f mpjpeg -i "$capture" -c copy -f null - 2>&1 |
    sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | tail -1)
  best=$(python3 -c "b='$best'; r=float('$rtime'); print(r if not b or r < float(b) else b)")
done

python3 - "$results/bench_multipart.json" "$(stat -c %s "$capture")" "$frames" "$best" <<'PY'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
size, frames, rtime = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
best = {}
for b in runs:
    name = b["name"][3:].split("/")[0]
    mbps = b["bytes_per_second"] / 1e6
    parts = b["items_per_second"]
    if name not in best or mbps > best[name][0]:
        best[name] = (mbps, parts)
print(f"{'stream':<26}{'reader':<22}{'MB/s':>10}{'parts/s':>12}")
for stream, key in (("MJPEG 1280x960 (mpjpeg)", "MultipartMjpeg"), ("own H.264 1280x960", "MultipartOwnH264")):
    for label, name in (("ours", key), ("memmem scan (ceiling)", key + "_Peer")):
        if name in best:
            print(f"{stream:<26}{label:<22}{best[name][0]:>10.1f}{best[name][1]:>12.0f}")
    if key == "MultipartMjpeg":
        print(f"{stream:<26}{'ffmpeg -f mpjpeg':<22}{size / rtime / 1e6:>10.1f}{frames / rtime:>12.0f}")
for key in ("MultipartMjpeg", "MultipartOwnH264"):
    if key in best and key + "_Peer" in best:
        print(f"{key}: ours={best[key][0]:.4g} peer={best[key + '_Peer'][0]:.4g} "
              f"ratio={best[key][0] / best[key + '_Peer'][0]:.3f} MB/s (higher is better)")
if "MultipartMjpeg" in best:
    print(f"MultipartMjpeg (ffmpeg): ours={best['MultipartMjpeg'][0]:.4g} peer={size / rtime / 1e6:.4g} "
          f"ratio={best['MultipartMjpeg'][0] / (size / rtime / 1e6):.3f} MB/s (higher is better)")
PY
