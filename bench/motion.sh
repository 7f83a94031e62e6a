#!/usr/bin/env bash
# CPU time per camera picture: our motion detection beside the motion daemon 4.5 (Debian's
# "motion") on the same 1280 x 960 MJPEG clip.
#
# The daemon runs as `motion -n -c CONF` for SECONDS (default 60) against a multipart HTTP server
# on 127.0.0.1 (bench/mjpeg_server.py) that sends the clip at RATE pictures a second (default 10,
# the daemon's frame rate too); its CPU time comes from its rusage when it has ended, divided by
# the pictures served on its streaming connection. Ours is bench_motion (Release) on the same
# pictures: the scaled gray decode and the difference, CPU time per picture.
#
#   bench/motion.sh [SECONDS [RATE]]      (QN_BENCH_BUILD: the Release build folder, build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
rate=${2:-10}
build=${QN_BENCH_BUILD:-build/release}

bash scripts/install-deps
work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A camera-like clip: moving test pictures, 10 s, looped by the server.
ffmpeg -v error -y -f lavfi -i "testsrc2=s=1280x960:r=${rate}:d=10" -c:v mjpeg -q:v 4 \
  -pix_fmt yuvj420p -f mjpeg "$work/clip.mjpeg"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_motion >/dev/null
QN_MOTION_CLIP="$work/clip.mjpeg" "$build/bench/bench_motion" --benchmark_format=json \
  --benchmark_out="$work/ours.json" --benchmark_out_format=json >/dev/null

python3 bench/mjpeg_server.py "$work/clip.mjpeg" --rate "$rate" --port-file "$work/port" \
  --report "$work/served" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "the MJPEG server did not start"; exit 1; }

mkdir -p "$work/target"
cat > "$work/motion.conf" <<CONF
daemon off
setup_mode off
log_level 4
log_file $work/motion.log
pid_file $work/motion.pid
target_dir $work/target
netcam_url http://127.0.0.1:$(cat "$work/port")/
width 1280
height 960
framerate $rate
picture_output off
movie_output off
stream_port 0
webcontrol_port 0
CONF

# The daemon's own CPU time (all its threads), from wait4 once it has ended.
daemon_cpu=$(python3 - "$work/motion.conf" "$seconds" <<'PY'
import os, signal, subprocess, sys, time
conf, seconds = sys.argv[1], float(sys.argv[2])
child = subprocess.Popen(["motion", "-n", "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
time.sleep(seconds)
child.send_signal(signal.SIGINT)
deadline = time.monotonic() + 30
while True:
    pid, status, usage = os.wait4(child.pid, os.WNOHANG)
    if pid == child.pid:
        break
    if time.monotonic() > deadline:
        child.kill()
        pid, status, usage = os.wait4(child.pid, 0)
        break
    time.sleep(0.1)
print(usage.ru_utime + usage.ru_stime)
PY
)
kill -TERM "$server_pid"
wait "$server_pid" || true
server_pid=""

python3 - "$work/ours.json" "$work/served" "$daemon_cpu" "$seconds" "$rate" <<'PY'
import json, sys
ours_file, served_file, daemon_cpu, seconds, rate = sys.argv[1:6]
bench = [b for b in json.load(open(ours_file))["benchmarks"] if b["name"] == "BM_MotionFrame"][0]
unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[bench["time_unit"]]
ours_ms = bench["cpu_time"] * unit
served = [int(line) for line in open(served_file) if line.strip()]
frames = max(served) if served else 0
if frames == 0:
    sys.exit("the motion daemon took no pictures: see its log")
daemon_ms = float(daemon_cpu) * 1e3 / frames
print(f"MotionFrame: ours={ours_ms:.4g} peer={daemon_ms:.4g} ratio={ours_ms / daemon_ms:.3f} "
      f"CPU ms per 1280x960 JPEG picture (lower is better)")
c = {k: int(bench[k]) for k in ("width", "height", "decoded_width", "decoded_height",
                                "analysed_width", "analysed_height")}
print(f"  ours: decodes each {c['width']}x{c['height']} picture scaled to {c['decoded_width']}x"
      f"{c['decoded_height']} gray and analyses it at {c['analysed_width']}x{c['analysed_height']}, "
      f"back to back: {1000 / ours_ms:.0f} pictures analysed per CPU second (the camera graph "
      f"analyses at most 5 a second per camera)")
print(f"  peer: the motion daemon 4.5 decodes each picture at its full {c['width']}x{c['height']} and "
      f"analyses it at that size, at the {rate} pictures a second served: {frames} pictures in "
      f"{seconds} s ({frames / float(seconds):.1f} analysed per second), {float(daemon_cpu):.2f} s CPU")
PY
