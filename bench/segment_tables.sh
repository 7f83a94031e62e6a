#!/usr/bin/env bash
# The size of a recording segment's sample tables: a 60 s 1080p30 H.264 stream of about 4 Mbit/s
# written by bench/segment_write (the streaming segment writer, with the recorder's text track)
# beside "ffmpeg -r 30 -i in.h264 -c copy out.mov" of the same stream. Prints, for each track of
# both files, its samples, its chunks and the bytes of its tables (every 'stbl' box but 'stsd'),
# then the video tables of ours against ffmpeg's, and the whole 'moov' of ours against ffmpeg's
# (every track's tables, ours with the text track's as well).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target segment_write >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 60 -c:v libx264 -preset veryfast \
  -bf 0 -g 30 -b:v 4M -maxrate 4M -bufsize 8M -pix_fmt yuv420p -f h264 "$out/in.h264"
build/release/bench/segment_write "$out/in.h264" "$out/ours.mov" 30
ffmpeg -nostdin -v error -y -r 30 -i "$out/in.h264" -c copy "$out/ffmpeg.mov"

tables=tests/storage/qt_tables.py
echo "ours:";   /usr/bin/python3 "$tables" "$out/ours.mov" | sed 's/^/  /'
echo "ffmpeg:"; /usr/bin/python3 "$tables" "$out/ffmpeg.mov" | sed 's/^/  /'
ours=$(/usr/bin/python3 "$tables" "$out/ours.mov" | sed -n 's/^vide .*bytes=\([0-9]*\)$/\1/p')
peer=$(/usr/bin/python3 "$tables" "$out/ffmpeg.mov" | sed -n 's/^vide .*bytes=\([0-9]*\)$/\1/p')
/usr/bin/python3 -c "import sys; o, p = int(sys.argv[1]), int(sys.argv[2]); \
print(f'segment video sample tables: ours={o} peer={p} ratio={o / p:.2f} bytes')" "$ours" "$peer"
# The whole 'moov' box of each file, headers included.
moov() {
  /usr/bin/python3 -c "import sys; sys.path.insert(0, 'tests/storage'); import qt_rewrite; d = open(sys.argv[1], 'rb').read(); \
print(sum(size for _, size, _, kind in qt_rewrite.boxes(d, 0, len(d)) if kind == b'moov'))" "$1"
}
/usr/bin/python3 -c "import sys; o, p = int(sys.argv[1]), int(sys.argv[2]); \
print(f'segment moov: ours={o} peer={p} ratio={o / p:.2f} bytes')" "$(moov "$out/ours.mov")" "$(moov "$out/ffmpeg.mov")"
