#!/usr/bin/env bash
# Decoding speed of our codecs beside the programs of the libraries underneath, on the same
# fixtures: H.264 (a 1080p libx264 clip made like a camera's) against `ffmpeg -benchmark -threads 1`
# with and without RGB24 output, our transcoder's cost per key frame, and 1280 x 960 and
# 1920 x 1080 JPEG pictures at full size and 1/8 against tjbench and djpeg, and a live image (1280 x
# 960 scaled to 320 x 240) against ffmpeg's scaling of the same file. Also prints the
# in-process figures of bench_codecs (the libraries called directly from the same program).
# Prints one line per figure:
#   NAME: ours=VALUE peer=VALUE ratio=VALUE UNIT
# Builds the Release configuration in build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target bench_codecs >/dev/null
fixtures=build/release/codecs-fixtures
results=build/release/bench-results
mkdir -p "$fixtures" "$results"
export QN_CODECS_BENCH_DIR="$PWD/$fixtures"
# Three repetitions, the best one counts (as for the external programs): the figures are for an
# otherwise quiet machine.
build/release/bench/bench_codecs --benchmark_format=json --benchmark_out="$results/bench_codecs.json" \
  --benchmark_out_format=json --benchmark_repetitions=3 >/dev/null

clip="$fixtures/clip-1080p.264"
frames=$(python3 - "$results/bench_codecs.json" <<'PY'
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b["name"] == "BM_H264Decode" and "frames" in b:
        print(int(b["frames"]))
        break
PY
)

# The best of three runs: ffmpeg's real time for the whole clip, as frames per second.
ffmpeg_fps() {
  best=""
  for _ in 1 2 3; do
    rtime=$(ffmpeg -hide_banner -nostdin -benchmark -threads 1 -i "$clip" -filter_threads 1 "$@" -f null - 2>&1 |
      sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | tail -1)
    best=$(python3 -c "import sys; b='$best'; r=float('$rtime'); print(r if not b or r < float(b) else b)")
  done
  python3 -c "print($frames / $best)"
}

# tjbench's decompression frame rate, as milliseconds per picture (the best of three).
tjbench_ms() {
  local best=""
  for _ in 1 2 3; do
    ms=$(tjbench_once "$@")
    best=$(python3 -c "b='$best'; r=float('$ms'); print(r if not b or r < float(b) else b)")
  done
  echo "$best"
}
tjbench_once() {
  fps=$(tjbench "$@" -rgb -nowrite -benchtime 2 | sed -n 's/.*Frame rate: *\([0-9.]*\) fps.*/\1/p' | tail -1)
  python3 -c "print(1000.0 / $fps)"
}

# djpeg run many times over the picture (process start and PPM output to /dev/null included), per
# picture.
djpeg_ms() {
  local runs=100 start end
  start=$(date +%s.%N)
  for _ in $(seq $runs); do djpeg -outfile /dev/null "$@"; done
  end=$(date +%s.%N)
  python3 -c "print(($end - $start) * 1000.0 / $runs)"
}

# ffmpeg scaling the 1280 x 960 picture to 320 x 240 at about the same quality, run many times
# (process start included), per picture.
ffmpeg_scale_ms() {
  local runs=50 start end
  start=$(date +%s.%N)
  for _ in $(seq $runs); do
    ffmpeg -v error -nostdin -y -i "$1" -vf scale=320:240 -q:v 4 -f image2 -c:v mjpeg /dev/null
  done
  end=$(date +%s.%N)
  python3 -c "print(($end - $start) * 1000.0 / $runs)"
}

declare -A peers
peers[LiveImageScale:ffmpeg]=$(ffmpeg_scale_ms "$fixtures/camera-1280x960.jpg")
peers[H264Decode]=$(ffmpeg_fps)
peers[H264DecodeRgb]=$(ffmpeg_fps -pix_fmt rgb24)
for size in 1280x960 1920x1080; do
  jpeg="$fixtures/camera-$size.jpg"
  peers[JpegDecode/$size/full:tjbench]=$(tjbench_ms "$jpeg")
  peers[JpegDecode/$size/eighth:tjbench]=$(tjbench_ms "$jpeg" -scale 1/8)
  peers[JpegDecode/$size/full:djpeg]=$(djpeg_ms "$jpeg")
  peers[JpegDecode/$size/eighth:djpeg]=$(djpeg_ms -scale 1/8 "$jpeg")
done
peer_args=()
for key in "${!peers[@]}"; do peer_args+=("$key=${peers[$key]}"); done

python3 - "$results/bench_codecs.json" "${peer_args[@]}" <<'PY'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
external = dict(a.split("=", 1) for a in sys.argv[2:])
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
ours, inproc = {}, {}
for b in runs:
    name = b["name"][3:]
    base, _, args = name.partition("/")
    peer = base.endswith("_Peer")
    key = (base[:-5] if peer else base) + ("/" + args if args else "")
    fps = "fps" in b
    value = b["fps"] if fps else b["real_time"] * scale[b["time_unit"]]
    table = inproc if peer else ours
    if key not in table or (value > table[key] if fps else value < table[key]):
        table[key] = value

def line(name, mine, theirs, unit, higher):
    ratio = mine / theirs if theirs else float("nan")
    better = "higher" if higher else "lower"
    print(f"{name}: ours={mine:.4g} peer={theirs:.4g} ratio={ratio:.3f} {unit} ({better} is better)")

for key, mine in ours.items():
    fps = key.startswith("H264")
    unit = "fps" if fps else "ms"
    if key in inproc:
        line(key + " (library called directly)", mine, inproc[key], unit, fps)
    for peer in ("ffmpeg", "tjbench", "djpeg"):
        ext = external.get(key) if peer == "ffmpeg" else external.get(key + ":" + peer)
        if ext is not None and (peer == "ffmpeg") == fps:
            note = " incl. process start" if peer == "djpeg" else ""
            line(f"{key} ({peer}{note})", mine, float(ext), unit, fps)
    if key + ":ffmpeg" in external:
        line(f"{key} (ffmpeg incl. process start)", mine, float(external[key + ":ffmpeg"]), unit, False)
    if key not in inproc and not any(k.startswith(key) for k in external):
        print(f"{key}: ours={mine:.4g} ms per key frame (decode, RGB24, JPEG at 0.7)")
PY
