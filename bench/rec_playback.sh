#!/usr/bin/env bash
# CPU of N playbacks at speed 1 of a 1080p recording at 4 Mbit/s (ffmpeg's testsrc2, a key frame
# every second), as H.264 parts and as JPEG pictures made from the key frames, each for SECONDS:
# the recorded-video handler over one loop (bench/rec_playback), its connections taking every
# byte at once. Prints, per mode and count, in bench/run's line form, the CPU seconds (user +
# system, every thread) per playback-minute, and the parts a playback sent a second. For H.264
# parts the peer is N processes of "ffmpeg -re -i SEGMENT -c copy -f null -" reading the same
# recorded file at its own speed for as long.
#   bench/rec_playback.sh [SECONDS [COUNTS [MODES]]]   (defaults: 30, "1 32", "h264 jpeg")
# QN_BENCH_BUILD: the Release build folder (build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
counts=${2:-"1 32"}
modes=${3:-"h264 jpeg"}
build=${QN_BENCH_BUILD:-build/release}
bash scripts/install-deps
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target rec_playback >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 50 -c:v libx264 -bf 0 -g 25 \
  -b:v 4M -maxrate 4M -bufsize 4M -pix_fmt yuv420p -f h264 "$out/in.h264"
echo "1080p 4 Mbit/s, $seconds s per run: CPU s per playback-minute"
for mode in $modes; do
  for n in $counts; do
    rm -rf "$out/run"
    mkdir -p "$out/run"
    if ! line=$("$build/bench/rec_playback" "$out/in.h264" "$out/run" "$n" "$seconds" "$mode" 2>"$out/log"); then
      echo "  N=$n [$mode]: failed; its last log lines:"
      tail -5 "$out/log"
      continue
    fi
    segment=$(find "$out/run" -name '*.mov' | sort | head -1)
    /usr/bin/python3 - "$n" "$seconds" "$mode" "$line" "$segment" <<'PY'
import resource, subprocess, sys
n, seconds, mode = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
fields = dict(item.split("=") for item in sys.argv[4].split())
cpu = float(fields["cpu_seconds"])
per_minute = cpu / (n * seconds / 60)
if mode == "h264" and sys.argv[5]:
    peers = [subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-re", "-i", sys.argv[5], "-t", str(seconds),
                               "-c", "copy", "-f", "null", "-"]) for _ in range(n)]
    for p in peers:
        p.wait()
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    # A segment shorter than the run ends its readers early.
    length = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                   sys.argv[5]], capture_output=True, text=True).stdout.strip() or seconds)
    peer = (usage.ru_utime + usage.ru_stime) / (n * min(seconds, length) / 60)
    print(f"  PlaybackCpuPerMinute[{mode}]/{n}: ours={per_minute:.4f} peer={peer:.4f} "
          f"ratio={per_minute / peer:.3f} s (lower is better; peer: ffmpeg -re -c copy -f null)")
else:
    print(f"  PlaybackCpuPerMinute[{mode}]/{n}: ours={per_minute:.4f} s (lower is better)")
print(f"  PlaybackMemory[{mode}]/{n}: ours={int(fields.get('rss_growth_kib', 0)) / 1024 / n:.2f} MiB per playback "
      f"(resident set growth, the playbacks open)")
print(f"  PlaybackPartsPerSecond[{mode}]/{n}: ours={int(fields['parts']) / n / seconds:.1f} parts "
      f"(playing at the end {fields['playing']} of {n})")
PY
  done
done
