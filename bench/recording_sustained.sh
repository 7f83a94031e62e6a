#!/usr/bin/env bash
# Sustained recording of N streams from each of the camera simulator's shared H.264 mounts
# /h264-720p (720p25, about 2 Mbit/s, key frames several times a second) and /h264-1080p30
# (1080p30 at 4 Mbit/s with one key frame a second, the stream of a user's camera), video only
# (our camera stream sets up the video track alone), for SECONDS each, streams started one at a
# time: our recorder in each mode asked for, beside N processes of
#   ffmpeg -rtsp_transport tcp -i URL -c copy -f segment -segment_time 60 out%03d.mov
# Modes:
#   graph      whole camera graphs of the generic RTSP type in one process (bench/recording_sustained:
#              camera client, stream, key-frame pictures, motion analysis on, event store,
#              recording gate, output stream), nobody watching: what the recorder runs per camera
#   graph-motion-off   the same with the recorder's motion detection off
#   recorder   the Release vistrel-recorder itself with N Generic RTSP cameras over TCP (the demo
#              camera and N - 1 added through the API), motion detection on, nobody watching
#   recorder-motion-off   the same with motion detection off on every camera
#   chain      our RTSP client, camera stream and recording output stream alone, without the graph
# Per side it prints, labelled with the mode:
#   - CPU seconds (user + system, from getrusage, /proc and GNU time) per recorded stream-minute:
#     the minutes are the sum of the recorded files' durations (ffprobe), since the streams start
#     one after another and each side records only what it received;
#   - RSS and PSS per stream in MiB, from /proc/PID/smaps_rollup near the end of the recording
#     time: PSS shares each page among the processes that map it, where every ffmpeg process's
#     RSS counts the same shared libraries again; and the peak RSS per stream.
# The simulator is a process of its own (one for each side of each run), so its share is in
# neither figure.
#   bench/recording_sustained.sh [SECONDS [MOUNTS [COUNTS [MODES]]]]
#     (defaults: 120, both mounts, "1 16 32", "graph"; for example the figures of a camera's cost:
#     120 h264-1080p30 "1 16 32" "graph graph-motion-off recorder recorder-motion-off chain")
# QN_BENCH_BUILD: the Release build folder (build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
mounts=${2:-"h264-720p h264-1080p30"}
counts=${3:-"1 16 32"}
modes=${4:-graph}
build=${QN_BENCH_BUILD:-build/release}
bash scripts/install-deps
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target recording_sustained vistrel-recorder >/dev/null

out=$(mktemp -d)
sim=""
recorder=""
trap '[ -z "$sim" ] || kill "$sim" 2>/dev/null || true; [ -z "$recorder" ] || kill "$recorder" 2>/dev/null || true
  rm -rf "$out"' EXIT
. bench/simulator.sh
. bench/recorder.sh

# Each side of each run gets a simulator of its own, started afresh: a shared stream that the
# last client has just left may still be stopping when the next one asks for it.
fresh_simulator() {
  [ -z "$sim" ] || { kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; }
  rm -f "$out/ready"
  start_camera_simulator "$out"
  url="rtsp://127.0.0.1:$port/$mount"
}

# Seconds of all .mov files under the folders given: their video tracks' durations (the format's
# duration of ffmpeg's later segments counts from 0, their first time included).
recorded_seconds() {
  find "$@" -name '*.mov' -print0 |
    xargs -0 -r -n1 ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 |
    awk '{s += $1} END {printf "%.3f\n", s + 0}'
}

# "rss pss" in KiB of the process $1 now.
smaps_kib() {
  awk '$1 == "Rss:" {r = $2} $1 == "Pss:" {p = $2} END {print r + 0, p + 0}' "/proc/$1/smaps_rollup" 2>/dev/null ||
    echo "0 0"
}

# The recorder itself with $1 cameras on $url, motion detection on or off ($2: 1 or 0), for
# $seconds: prints "cpu_seconds=... max_rss_kib=... rss_kib=... pss_kib=..." as
# bench/recording_sustained does, its recordings left in $3.
run_recorder() {
  local n=$1 motion=$2 dir=$3 i id
  start_recorder "$dir" --token-object "vistrel_bench_sustained_$$" --demo-camera "$url" || return 1
  local settings='"TransportProtocol": "TCP"'
  [ "$motion" = 1 ] || settings="$settings, \"ServerMotionDetection\": \"0\""
  curl -s -X PUT -H "$auth" --data-binary "{$settings}" "$base/qnnvr/devices/1" | grep -q '"success": "true"' ||
    { echo "camera 1 was not updated" >&2; return 1; }
  for i in $(seq 2 "$n"); do
    curl -s -X POST -H "$auth" --data-binary "{\"DeviceType\": \" IpCamera.rtsp\", \"Name\": \"Camera $i\",
      \"Address\": \"127.0.0.1\", \"PortRTSP\": \"$port\", \"StreamUri\": \"$url\", $settings}" \
      "$base/qnnvr/devices" | grep -q '"camera is added"' || { echo "camera $i was not added" >&2; return 1; }
    # One PLAY at a time, as the other sides start their streams.
    for _ in $(seq 100); do
      curl -s -H "$auth" "$base/qnnvr/status/camera/$i" | grep -q '"videoState": "0"' && break
      sleep 0.2
    done
  done
  sleep "$seconds"
  read -r rss pss < <(smaps_kib "$recorder")
  local ticks cpu
  ticks=$(getconf CLK_TCK)
  cpu=$(awk -v t="$ticks" '{printf "%.3f", ($14 + $15) / t}' "/proc/$recorder/stat")
  peak=$(awk '$1 == "VmHWM:" {print $2}' "/proc/$recorder/status")
  kill -TERM "$recorder"
  wait "$recorder" || true
  recorder=""
  echo "cpu_seconds=$cpu max_rss_kib=$peak rss_kib=$rss pss_kib=$pss"
}

for mount in $mounts; do
  echo "$mount, $seconds s per run: per stream, CPU s per recorded stream-minute; RSS, PSS and peak RSS in MiB"
  for n in $counts; do
    ours=()
    for mode in $modes; do
      mkdir -p "$out/ours$n"
      fresh_simulator
      case $mode in
        recorder) run=(run_recorder "$n" 1 "$out/ours$n") ;;
        recorder-motion-off) run=(run_recorder "$n" 0 "$out/ours$n") ;;
        *) run=("$build/bench/recording_sustained" "$url" "$n" "$seconds" "$out/ours$n" "$mode") ;;
      esac
      if ! line=$("${run[@]}" 2>"$out/ours.log"); then
        echo "  N=$n: our recorder ($mode) failed; its last log lines:"
        tail -5 "$out/ours.log"
        rm -rf "$out/ours$n"
        continue
      fi
      # mode cpu recorded rss pss peak
      ours+=("$mode" "$(sed -n 's/.*cpu_seconds=\([0-9.]*\).*/\1/p' <<<"$line")" \
        "$(recorded_seconds "$out/ours$n")" \
        "$(sed -n 's/.* rss_kib=\([0-9]*\).*/\1/p' <<<"$line")" \
        "$(sed -n 's/.*pss_kib=\([0-9]*\).*/\1/p' <<<"$line")" \
        "$(sed -n 's/.*max_rss_kib=\([0-9]*\).*/\1/p' <<<"$line")")
      rm -rf "$out/ours$n"
    done
    [ ${#ours[@]} -gt 0 ] || continue
    fresh_simulator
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
    ff_rss=0 ff_pss=0
    children=()
    for p in "${pids[@]}"; do
      for c in $(pgrep -P "$p" || true); do
        children+=("$c")
        read -r r s < <(smaps_kib "$c")
        ff_rss=$((ff_rss + r)) ff_pss=$((ff_pss + s))
      done
    done
    for c in "${children[@]}"; do kill -INT "$c" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" || true; done
    read -r ff_cpu ff_peak < <(cat "$out"/ff$n-*.time | awk '{c += $1 + $2; r += $3} END {print c, r}')
    ff_rec=$(recorded_seconds "$out"/ff$n-*/)
    /usr/bin/python3 - "$n" "$ff_cpu" "$ff_rec" "$ff_rss" "$ff_pss" "$ff_peak" "${ours[@]}" <<'PY'
import sys
n = int(sys.argv[1])
ff = list(map(float, sys.argv[2:7]))
rest = sys.argv[7:]
sides = [(rest[i], list(map(float, rest[i + 1:i + 6]))) for i in range(0, len(rest), 6)]
def per_minute(cpu, recorded):
    return cpu / (recorded / 60) if recorded > 0 else float("nan")
f = per_minute(ff[0], ff[1])
for mode, ours in sides:
    label = f"[{mode}]"
    o = per_minute(ours[0], ours[1])
    print(f"  N={n}: CpuPerStreamMinute{label}: ours={o:.4f} peer={f:.4f} ratio={o / f:.3f} s "
          f"(recorded {ours[1] / 60:.1f} and {ff[1] / 60:.1f} stream-minutes; lower is better)")
    for name, k in (("Rss", 2), ("Pss", 3), ("PeakRss", 4)):
        a, b = ours[k] / 1024 / n, ff[k] / 1024 / n
        print(f"  N={n}: {name}PerStream{label}: ours={a:.1f} peer={b:.1f} ratio={a / b:.3f} MiB (lower is better)")
PY
    rm -rf "$out"/ff$n-*
  done
done
