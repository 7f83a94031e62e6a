#!/usr/bin/env bash
# The cost of RTSP players on the recorder's live re-streaming, beside the same players on the
# camera simulator itself: the recorder (Release vistrel-recorder, --rtsp-port auto) records the
# simulator's shared H.264 mount (one encoder for all its clients); N = 1, 10 and 50 ffmpeg clients
# ("-rtsp_transport tcp -i URL -t SECONDS -c copy -f null -", SECONDS 20 unless given) then read
# the recorder, then the simulator directly. For each N it prints the CPU seconds (utime + stime
# from /proc, less what the process spends in as long without clients: the recorder recording the
# camera, the simulator encoding) and the peak RSS added per client, ours = the recorder, peer =
# the simulator, and whether all clients of a run counted the same pictures (within 2). Then the
# added latency (bench/rtsp_latency.py): ours = simulator to recorder, peer = simulator to a second
# direct reader.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
mount=/h264-720p
bash scripts/install-deps
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target vistrel-recorder >/dev/null

out=$(mktemp -d)
recorder=
trap 'kill "$sim" 2>/dev/null || true; [ -z "$recorder" ] || { kill "$recorder"; wait "$recorder"; } 2>/dev/null || true
      rm -rf "$out"' EXIT
. bench/simulator.sh
start_camera_simulator "$out"

build/release/recorder/vistrel-recorder --data-folder "$out/data" --log-folder "$out/log" \
  --token-object "vistrel_bench_rtsp_$$" --demo-camera "rtsp://127.0.0.1:$port$mount" \
  --rtsp-port auto >"$out/recorder.out" 2>&1 &
recorder=$!
for _ in $(seq 300); do grep -q '^recording' "$out/recorder.out" 2>/dev/null && break; sleep 0.2; done
rtsp=$(sed -n 's|.*rtsp://HOST:\([0-9]*\)/.*|\1|p' "$out/recorder.out")
token=$(sed -n 's/.*as password: //p' "$out/recorder.out")
[ -n "$rtsp" ] && [ -n "$token" ] || { echo "the recorder did not start"; cat "$out/recorder.out"; exit 1; }
ours="rtsp://x:$token@127.0.0.1:$rtsp/qnnvr/live/1"
peer="rtsp://127.0.0.1:$port$mount"
for _ in $(seq 60); do
  ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name -of csv=p=0 "$ours" 2>/dev/null |
    grep -q h264 && break
  sleep 1
done

cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

# run PID URL N: prints "cpu_seconds rss_kib_added frames_min frames_max".
run() {
  local pid=$1 url=$2 n=$3 ticks
  ticks=$(getconf CLK_TCK)
  local cpu0 rss0 peak
  cpu0=$(cpu "$pid")
  rss0=$(rss "$pid")
  peak=$rss0
  local pids=()
  for i in $(seq "$n"); do
    ffmpeg -nostdin -v error -progress "$out/progress.$i" -rtsp_transport tcp -i "$url" -t "$seconds" \
      -c copy -f null - >/dev/null 2>&1 &
    pids+=($!)
    # Staggered: the simulator's server takes a burst of fifty session set-ups badly.
    sleep 0.2
  done
  while kill -0 "${pids[@]}" 2>/dev/null; do
    local now
    now=$(rss "$pid")
    [ "$now" -gt "$peak" ] && peak=$now
    sleep 0.5
  done
  wait "${pids[@]}" || true
  local frames
  frames=$(for i in $(seq "$n"); do sed -n 's/^frame=//p' "$out/progress.$i" | tail -1; done | sort -n)
  echo "$(( $(cpu "$pid") - cpu0 )) $ticks $(( peak - rss0 )) $(echo "$frames" | head -1) $(echo "$frames" | tail -1)"
  rm -f "$out"/progress.*
}

# idle PID: the CPU ticks the process spends in SECONDS without clients.
idle() {
  local cpu0
  cpu0=$(cpu "$1")
  sleep "$seconds"
  echo $(( $(cpu "$1") - cpu0 ))
}
ourIdle=$(idle "$recorder")
peerIdle=$(idle "$sim")

printf '%-4s %-28s %-28s %s\n' N "ours cpu/client rss/client" "peer cpu/client rss/client" "frames (ours; peer)"
for n in 1 10 50; do
  read -r oc ot orss omin omax < <(run "$recorder" "$ours" "$n")
  read -r pc pt prss pmin pmax < <(run "$sim" "$peer" "$n")
  /usr/bin/python3 - "$n" "$((oc - ourIdle))" "$ot" "$orss" "$omin" "$omax" "$((pc - peerIdle))" "$pt" "$prss" \
    "$pmin" "$pmax" <<'PY'
import sys
n, oc, ot, orss, omin, omax, pc, pt, prss, pmin, pmax = (int(v or 0) for v in sys.argv[1:])
oc, pc = max(oc, 0), max(pc, 0)
def same(low, high):
    return "equal" if high - low <= 2 and low > 0 else "UNEQUAL"
print(f"{n:<4} {oc / ot / n:8.3f} s {orss / n:10.0f} KiB   {pc / pt / n:8.3f} s {prss / n:10.0f} KiB   "
      f"{omin}-{omax} {same(omin, omax)}; {pmin}-{pmax} {same(pmin, pmax)}")
PY
done

echo "added latency (arrival on the second reader minus the first, matched NAL units):"
echo "ours: $(/usr/bin/python3 bench/rtsp_latency.py "$peer" "$ours" "$seconds")"
echo "peer: $(/usr/bin/python3 bench/rtsp_latency.py "$peer" "$peer" "$seconds")"
