#!/usr/bin/env bash
# Sustained recording of N = 1, 4 and 16 streams of the camera simulator's shared 720p H.264 mount
# (video only: our camera stream sets up the video track alone, and the shared audio mount refuses
# a second client that leaves its audio out) for SECONDS each (120 unless given): our recorder chain in one process
# (bench/recording_sustained) beside N processes of
#   ffmpeg -rtsp_transport tcp -i URL -c copy -f segment -segment_time 60 out%03d.mov
# Prints CPU seconds per stream-minute (user + system, from getrusage and GNU time) and peak RSS per
# stream for both. The simulator is a process of its own, so its share is in neither figure.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
bash scripts/install-deps
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target recording_sustained >/dev/null

out=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null || true; rm -rf "$out"' EXIT
. bench/simulator.sh
start_camera_simulator "$out"
url="rtsp://127.0.0.1:$port/h264-720p"

printf '%-4s %-28s %-28s\n' N "ours cpu-s/stream-min rss-MiB" "ffmpeg cpu-s/stream-min rss-MiB"
for n in 1 4 16; do
  mkdir -p "$out/ours$n"
  line=$(build/release/bench/recording_sustained "$url" "$n" "$seconds" "$out/ours$n" 2>/dev/null)
  ours_cpu=$(sed -n 's/.*cpu_seconds=\([0-9.]*\).*/\1/p' <<<"$line")
  ours_rss=$(sed -n 's/.*max_rss_kib=\([0-9]*\).*/\1/p' <<<"$line")
  pids=()
  for i in $(seq "$n"); do
    mkdir -p "$out/ff$n-$i"
    /usr/bin/time -f '%U %S %M' -o "$out/ff$n-$i.time" \
      ffmpeg -nostdin -v error -rtsp_transport tcp -i "$url" -c copy -f segment -segment_time 60 \
      "$out/ff$n-$i/out%03d.mov" &
    pids+=($!)
    # One PLAY at a time, as ours starts its streams: the simulator's server cannot start a
    # shared stream for several at once.
    sleep 0.5
  done
  sleep "$seconds"
  # GNU time passes no SIGINT on: ffmpeg, its child, gets it and finishes its files.
  for p in "${pids[@]}"; do
    for c in $(pgrep -P "$p" || true); do kill -INT "$c" 2>/dev/null || true; done
  done
  for p in "${pids[@]}"; do wait "$p" || true; done
  read -r ff_cpu ff_rss < <(cat "$out"/ff$n-*.time | awk '{c += $1 + $2; r += $3} END {print c, r}')
  /usr/bin/python3 - "$n" "$seconds" "$ours_cpu" "$ours_rss" "$ff_cpu" "$ff_rss" <<'PY'
import sys
n, seconds = int(sys.argv[1]), float(sys.argv[2])
ours_cpu, ours_rss, ff_cpu, ff_rss = map(float, sys.argv[3:])
minutes = n * seconds / 60
print(f"{n:<4} {ours_cpu / minutes:>10.3f} {ours_rss / 1024 / n:>10.1f}        "
      f"{ff_cpu / minutes:>10.3f} {ff_rss / 1024 / n:>10.1f}")
PY
done
