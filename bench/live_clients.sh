#!/usr/bin/env bash
# The cost of each added live-video client of the recorder: vistrel-recorder (Release) on a fresh
# data folder with one camera of the simulator (bench/simulator.sh), an MJPEG camera of 640x480 at
# 25 pictures a second and an H.264 camera of 1920x1080 at 30 pictures a second and 4 Mbit/s, one
# after the other.
#
# For each camera it reads the recorder's CPU time (/proc/PID/stat) and VmRSS over $seconds
# (LIVE_BENCH_SECONDS, default 30) with no reader, then at once with 1, 10 or 50 readers of
# /qnnvr/video/live/video/<id> that discard what they read (curl -N), and 10 over HTTPS; each
# figure is per added client, (with N readers - with none) / N. First of all VmRSS per slow
# reader: 10 readers at 4 KB/s through a 4 KB receive buffer (tests/media/live_parts.py).
#
# Peers, measured the same way on the peer's process: lighttpd serving a capture of $seconds of
# the same live stream to as many `curl --limit-rate` clients at the stream's byte rate; for H.264
# also the simulator itself with as many `ffmpeg -rtsp_transport tcp -i <camera> -c copy -f null -`
# readers.
#
# Latency added, on the MJPEG camera (its pictures are stamped on arrival): per part, the reader's
# receive time minus the part's time text, median and 99th percentile over 1, 10 and 50 readers.
#
# Lines in bench/run's form: NAME: ours=VALUE peer=VALUE ratio=VALUE UNIT (lower is better).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target vistrel-recorder >/dev/null
source bench/simulator.sh
source bench/recorder.sh
seconds=${LIVE_BENCH_SECONDS:-30}
work=$(mktemp -d)
pids=()
readers=()
cleanup() {
  for p in "${readers[@]}" "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
reader_script=tests/media/live_parts.py

# "CPU_PERCENT_OF_A_CORE RSS_KIB" of a process over $seconds.
measure() {
  python3 - "$1" "$seconds" <<'PY'
import os, sys, time
pid, seconds = int(sys.argv[1]), float(sys.argv[2])
tick = os.sysconf("SC_CLK_TCK")
def cpu():
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime
def rss():
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
start, t0 = cpu(), time.monotonic()
time.sleep(seconds)
used, elapsed = cpu() - start, time.monotonic() - t0
print("%.3f %d" % (100.0 * used / tick / elapsed, rss()))
PY
}

start_readers() {  # count, then the command line of one reader
  local count=$1
  shift
  for _ in $(seq "$count"); do
    "$@" >/dev/null 2>&1 &
    readers+=("$!")
  done
  sleep 3  # every reader connected and streaming before the window opens
}

stop_readers() {
  for p in "${readers[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${readers[@]}"; do wait "$p" 2>/dev/null || true; done
  readers=()
  sleep 2
}

# The line of one figure: name, ours per client, peer per client (or "-"), unit, a comment.
line() {
  python3 - "$@" <<'PY'
import sys
name, ours, peer, unit, comment = sys.argv[1:6]
ours = float(ours)
if peer == "-":
    print(f"{name}: ours={ours:.4g} {unit} (lower is better){comment}")
else:
    peer = float(peer)
    # A peer whose cost is within the measurement's noise (a clock tick) gives no ratio.
    ratio = f"{ours / peer:.3f}" if peer > 0 else "n/a"
    print(f"{name}: ours={ours:.4g} peer={peer:.4g} ratio={ratio} {unit} (lower is better){comment}")
PY
}

per_client() {  # with, without, count
  python3 -c "import sys; print('%.4g' % ((float(sys.argv[1]) - float(sys.argv[2])) / float(sys.argv[3])))" "$@"
}

wait_for_video() {
  for _ in $(seq 600); do
    curl -s -u "x:$token" "http://127.0.0.1:$http/qnnvr/status/camera/1" | grep -q '"videoState": "0"' && return 0
    sleep 0.1
  done
  echo "the camera did not stream"
  exit 1
}

# lighttpd serving file to count clients at rate bytes a second: "CPU RSS" of lighttpd, with and without.
lighttpd_peer() {
  local file=$1 count=$2 rate=$3 dir=$work/lighttpd
  mkdir -p "$dir/www"
  cp "$file" "$dir/www/live"
  local lport
  lport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat >"$dir/lighttpd.conf" <<EOF
server.document-root = "$dir/www"
server.bind = "127.0.0.1"
server.port = $lport
server.errorlog = "$dir/lighttpd.log"
server.max-connections = 1024
EOF
  lighttpd -D -f "$dir/lighttpd.conf" >"$dir/out" 2>&1 &
  local peer=$!
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$lport/live" && break; sleep 0.1; done
  read -r idle_cpu idle_rss < <(measure "$peer")
  start_readers "$count" curl -s -o /dev/null --limit-rate "$rate" "http://127.0.0.1:$lport/live"
  read -r busy_cpu busy_rss < <(measure "$peer")
  stop_readers
  kill "$peer"
  wait "$peer" 2>/dev/null || true
  echo "$busy_cpu $idle_cpu $busy_rss $idle_rss"
}

# The simulator's own cost per RTSP reader: "CPU RSS" with and without count ffmpeg readers.
rtsp_peer() {
  local url=$1 count=$2
  read -r idle_cpu idle_rss < <(measure "$sim")
  start_readers "$count" ffmpeg -nostdin -v quiet -rtsp_transport tcp -i "$url" -c copy -f null -
  read -r busy_cpu busy_rss < <(measure "$sim")
  stop_readers
  echo "$busy_cpu $idle_cpu $busy_rss $idle_rss"
}

# Latency lines of count part readers of the live stream, each reading parts parts.
latency() {
  local count=$1 parts=$2 out=$work/latency
  rm -rf "$out"
  mkdir -p "$out"
  local list=()
  for i in $(seq "$count"); do
    python3 "$reader_script" --connect "127.0.0.1:$http" --path "/qnnvr/video/live/video/1" \
      --auth "x:$token" --parts "$parts" >"$out/$i.json" 2>/dev/null &
    list+=("$!")
  done
  for p in "${list[@]}"; do wait "$p" || true; done
  python3 - "$out" "$count" <<'PY'
import datetime, glob, json, statistics, sys
values = []
for name in glob.glob(sys.argv[1] + "/*.json"):
    try:
        parts = json.load(open(name))["parts"]
    except (ValueError, KeyError):
        continue
    for part in parts:
        if "time" not in part:
            continue
        sent = datetime.datetime.fromisoformat(part["time"].replace("Z", "+00:00")).timestamp()
        values.append((part["received"] - sent) * 1000)
values.sort()
if not values:
    print("live_latency/%sreaders: no parts read" % sys.argv[2])
else:
    p99 = values[min(len(values) - 1, int(len(values) * 0.99))]
    print("live_latency/%sreaders: ours=%.4g ms median (lower is better); p99 %.4g ms over %d parts" %
          (sys.argv[2], statistics.median(values), p99, len(values)))
PY
}

for camera in mjpeg h264; do
  dir=$work/$camera
  mkdir -p "$dir"
  if [ "$camera" = mjpeg ]; then
    start_camera_simulator "$dir" --port 0 --http-port 0 --mjpeg-rate 25
    pids+=("$sim")
    read -r _ port hport <"$dir/ready"
    start_recorder "$dir" --token-object "vistrel_live_bench_$$"
    pids+=("$recorder")
    curl -s -u "x:$token" -H 'Content-Type: application/json' --data-binary \
      '{"DeviceType": " IpCamera.mjpeg", "Name": "Bench", "Address": "127.0.0.1", "StreamUri": "http://127.0.0.1:'"$hport"'/video.mjpg"}' \
      "http://127.0.0.1:$http/qnnvr/devices" >"$dir/added"
  else
    start_camera_simulator "$dir" --port 0
    pids+=("$sim")
    start_recorder "$dir" --token-object "vistrel_live_bench_$$" --demo-camera "rtsp://127.0.0.1:$port/h264-1080p30"
    pids+=("$recorder")
  fi
  https=$(sed -n 's|^web front end: https://127.0.0.1:\([0-9]*\)/.*|\1|p' "$dir/out")
  wait_for_video
  live="http://127.0.0.1:$http/qnnvr/video/live/video/1"
  sleep 3

  # Slow readers first: the memory their queues hold is new to the process, not taken back from
  # what earlier readers freed.
  read -r cpu0 rss0 < <(measure "$recorder")
  start_readers 10 python3 "$reader_script" --connect "127.0.0.1:$http" --path /qnnvr/video/live/video/1 \
    --auth "x:$token" --rate 4096 --rcvbuf 4096 --parts 100000000
  read -r cpu rss < <(measure "$recorder")
  stop_readers
  line "live_slow_reader_rss/$camera/10readers" "$(per_client "$rss" "$rss0" 10)" - "KiB/client" \
    " (4 KB/s through a 4 KB receive buffer); CPU $(per_client "$cpu" "$cpu0" 10) %core/client"

  # A capture of the live stream for the lighttpd peer, and its byte rate.
  timeout "$seconds" curl -s -N -u "x:$token" -o "$work/capture" "$live" || true
  rate=$(( $(stat -c %s "$work/capture") / seconds ))

  for n in 1 10 50; do
    # The recorder's own work (ingest, recording, pictures) varies: each figure has its own
    # window without readers just before.
    read -r cpu0 rss0 < <(measure "$recorder")
    start_readers "$n" curl -s -N -o /dev/null -u "x:$token" "$live"
    read -r cpu rss < <(measure "$recorder")
    stop_readers
    read -r pcpu pidle prss pidle_rss < <(lighttpd_peer "$work/capture" "$n" "$rate")
    line "live_clients_cpu/$camera/${n}readers" "$(per_client "$cpu" "$cpu0" "$n")" \
      "$(per_client "$pcpu" "$pidle" "$n")" "%core/client" \
      " (peer: lighttpd, curl --limit-rate $rate); VmRSS $(per_client "$rss" "$rss0" "$n") KiB/client, peer $(per_client "$prss" "$pidle_rss" "$n")"
    if [ "$camera" = h264 ]; then
      read -r scpu sidle srss sidle_rss < <(rtsp_peer "rtsp://127.0.0.1:$port/h264-1080p30" "$n")
      line "live_clients_cpu_rtsp_peer/$camera/${n}readers" "$(per_client "$cpu" "$cpu0" "$n")" \
        "$(per_client "$scpu" "$sidle" "$n")" "%core/client" \
        " (peer: the simulator's RTSP server, ffmpeg -c copy readers); VmRSS peer $(per_client "$srss" "$sidle_rss" "$n") KiB/client"
    fi
  done
  if [ -n "$https" ]; then
    read -r cpu0 rss0 < <(measure "$recorder")
    start_readers 10 curl -s -k -N -o /dev/null -u "x:$token" "https://127.0.0.1:$https/qnnvr/video/live/video/1"
    read -r cpu rss < <(measure "$recorder")
    stop_readers
    line "live_clients_cpu_https/$camera/10readers" "$(per_client "$cpu" "$cpu0" 10)" - "%core/client" \
      "; VmRSS $(per_client "$rss" "$rss0" 10) KiB/client"
  fi

  if [ "$camera" = mjpeg ]; then
    for n in 1 10 50; do latency "$n" 250; done
  fi
  kill "$recorder" "$sim" 2>/dev/null || true
  wait "$recorder" "$sim" 2>/dev/null || true
done
