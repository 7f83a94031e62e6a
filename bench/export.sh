#!/usr/bin/env bash
# The export and recorded-image resources on recordings of a 1080p, 4 Mbit/s H.264 stream (one
# ffmpeg-made GOP of 2 s repeated with advancing times), served by bench/export_host:
#   - export throughput: curl fetches a THROUGHPUT_SECONDS (1800) export over loopback, beside
#     lighttpd serving the same saved MP4; MB/s, their ratio, and the time to the first byte (the
#     window's reading and the layout included);
#   - memory: VmHWM growth of a fresh host for a MEMORY_SECONDS (7200) export (cut at the
#     1,000,000,000-byte limit), fetched at full speed and by a client limited to 10 MB/s; and for
#     50 recorded-image series of 600 s each (new start texts).
# Lines in bench/run's form. Disk: the recordings of MEMORY_SECONDS at 4 Mbit/s (3.6 GB for
# 7200 s) and one saved export, removed at the end.
#   bench/export.sh [THROUGHPUT_SECONDS [MEMORY_SECONDS]]
set -euo pipefail
cd "$(dirname "$0")/.."
throughput=${1:-1800}
memory=${2:-7200}
build=${QN_BENCH_BUILD:-build/release}
bash scripts/install-deps
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target export_host >/dev/null
work=$(mktemp -d)
host=""
lpid=""
cleanup() {
  [ -z "$host" ] || kill "$host" 2>/dev/null || true
  [ -z "$lpid" ] || kill "$lpid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 2 -c:v libx264 -preset veryfast -b:v 4M \
  -maxrate 4M -bufsize 4M -g 25 -bf 0 -f h264 "$work/gop.h264"

# A host on FOLDER (SECONDS 0: what it holds); its pid in $host, its port in $port.
start_host() {
  exec {hostout}< <(exec "$build/bench/export_host" "$1" "$work/gop.h264" "$2" 2>>"$work/host.log"; echo EXITED)
  host=""
  while read -r word value <&"$hostout"; do
    case $word in
      RECORDED) first=$value ;;
      READY) port=$value; break ;;
      EXITED) echo "the host did not start"; cat "$work/host.log"; exit 1 ;;
    esac
  done
  host=$(pgrep -n -f "export_host $1 ")
}
stop_host() {
  kill "$host"; wait "$host" 2>/dev/null || true
  host=""
}
hwm_kib() { sed -n 's/^VmHWM:\s*\([0-9]*\) kB/\1/p' "/proc/$1/status"; }

# Throughput.
start_host "$work/rec" "$throughput"
url="http://127.0.0.1:$port/qnnvr/video/export/1?start=$first&duration=$throughput"
read -r ttfb speed size < <(curl -s -o "$work/export.mp4" -w '%{time_starttransfer} %{speed_download} %{size_download}\n' "$url")
stop_host
lport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/lighttpd.conf" <<CONF
server.document-root = "$work"
server.bind = "127.0.0.1"
server.port = $lport
server.errorlog = "$work/lighttpd.log"
CONF
lighttpd -D -f "$work/lighttpd.conf" & lpid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$lport/gop.h264" && break; sleep 0.1; done
read -r pttfb pspeed psize < <(curl -s -o /dev/null -w '%{time_starttransfer} %{speed_download} %{size_download}\n' "http://127.0.0.1:$lport/export.mp4")
kill "$lpid"; wait "$lpid" 2>/dev/null || true; lpid=""
rm -f "$work/export.mp4" "$work/rec/qnnvr.db"*
rm -rf "$work/rec"
python3 -c "import sys; o,p=float(sys.argv[1])/1e6,float(sys.argv[2])/1e6; print(f'export_throughput/{sys.argv[3]}s: ours={o:.4g} peer={p:.4g} ratio={o/p:.3f} MB/s (higher is better); {float(sys.argv[4])/1e6:.1f} MB; first byte after ours={float(sys.argv[5]):.3f} peer={float(sys.argv[6]):.3f} s')" \
  "$speed" "$pspeed" "$throughput" "$size" "$ttfb" "$pttfb"

# Memory: a fresh host for each way of fetching, on one recording.
start_host "$work/mem" "$memory"
stop_host
for way in full limited images; do
  start_host "$work/mem" 0
  before=$(hwm_kib "$host")
  case $way in
    full) curl -s -o /dev/null "http://127.0.0.1:$port/qnnvr/video/export/1?start=$first&duration=$memory" ;;
    limited) curl -s -o /dev/null --limit-rate 10M "http://127.0.0.1:$port/qnnvr/video/export/1?start=$first&duration=$memory" ;;
    images)
      for i in $(seq 0 49); do
        start=$(python3 -c "import sys; print(sys.argv[1].replace('Z', '').rstrip('0') + '%d' % (100 + int(sys.argv[2])) + 'Z')" "$first" "$i")
        curl -s -o /dev/null "http://127.0.0.1:$port/qnnvr/video/rec/image/1?start=$start&duration=600&info=1"
      done ;;
  esac
  after=$(hwm_kib "$host")
  stop_host
  case $way in
    full) echo "export_memory/${memory}s_full_speed: ours=$(( (after - before) / 1024 )) MiB VmHWM growth" ;;
    limited) echo "export_memory/${memory}s_10MBps: ours=$(( (after - before) / 1024 )) MiB VmHWM growth" ;;
    images) echo "image_series_memory/50x600s: ours=$(( (after - before) / 1024 )) MiB VmHWM growth" ;;
  esac
done
