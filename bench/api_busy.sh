#!/usr/bin/env bash
# Answers while the recorder works: the latency of GET /qnnvr/status/camera/1 (wrk --latency, 4
# connections, "Connection: close", the local access token), three times: idle (camera 1 defined,
# its camera not there yet: the recorder does nearly nothing), with 16 cameras of the simulator
# recording (motion detection on), and while the storage clean-up removes 10^5 recordings. Every
# camera, loader and server shares the one service loop, so a figure that grows shows something
# holding it. The Release recorder runs on a fresh data folder: the demo camera and 15 more added
# through the API, all on the simulator's shared 720p mount.
#
# wrk runs in slices of $API_BUSY_SLICE seconds (default 2); each phase's p99 is that of all its
# requests together (the slices' latency distributions merged). Idle: $API_BUSY_IDLE_SECONDS (20).
# Recording: the slices of $API_BUSY_RECORDING_SECONDS (64), which hold the cameras' first segment
# roll (segment opens and their rows). Clean-up: the recorder is stopped, 10^5 one-minute
# recordings of camera 1 from 2024 (older than its 30 days) go into its database and folders, and
# the recorder starts again; its first clean-up comes 10 s after the start, and the slices run from
# the first removed row until none is left. Prints one line per phase in bench/run's form: the
# phase's p99 (the figure; recording and clean-up beside idle's as the peer), its median p50, the
# highest p99 of a slice (and when that slice began), wrk's highest latency, and how many requests
# were answered. The figures to reach: recording and clean-up at most 2x idle, idle at most 5 ms.
# API_BUSY_MOTION=0 turns the recorder's motion detection off on every camera first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target vistrel-recorder >/dev/null
source bench/simulator.sh
work=$(mktemp -d)
pids=()
recorder=""
cleanup() {
  for p in "${pids[@]}" $recorder; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
slice=${API_BUSY_SLICE:-2}
idle_seconds=${API_BUSY_IDLE_SECONDS:-20}
recording_seconds=${API_BUSY_RECORDING_SECONDS:-64}
files=${API_BUSY_FILES:-100000}

# The simulator's port, taken now: the recorder's demo camera names it before the simulator runs.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
stream="rtsp://127.0.0.1:$port/h264-720p"
source bench/recorder.sh
# The recorder on the one data folder, with the start time of each run.
start_busy_recorder() {
  started=$SECONDS
  start_recorder "$work" --token-object "vistrel_bench_busy_$$" --demo-camera "$stream"
}

stop_recorder() {
  kill -TERM "$recorder"
  wait "$recorder" || true
  recorder=""
}
# Waits until every camera's status shows video.
wait_streaming() {
  for _ in $(seq 600); do
    local streaming=0
    for id in $(seq 16); do
      curl -s -H "$auth" "$base/qnnvr/status/camera/$id" | grep -q '"videoState": "0"' && streaming=$((streaming + 1))
    done
    [ "$streaming" -eq 16 ] && return 0
    sleep 0.5
  done
  echo "not every camera streams"
  exit 1
}
db="$work/data/qn_storage/qndb/qnnvr.db"
sql() { sqlite3 -cmd ".timeout 5000" "$db" "$1"; }

# wrk's latency distribution of a slice: a thousand quantiles (0.1 % apart), in microseconds.
cat >"$work/quantiles.lua" <<'LUA'
done = function(summary, latency, requests)
  local q = {}
  for i = 1, 1000 do q[i] = string.format("%d", latency:percentile(i / 10)) end
  io.write("QUANTILES " .. table.concat(q, " ") .. "\n")
end
LUA
# One wrk slice: "P50_MS P99_MS MAX_MS REQUESTS Q1 ... Q1000" (the callers put the slice's start
# before it, in seconds since the recorder started).
measure() {
  wrk -t 1 -c 4 -d "${slice}s" --latency -s "$work/quantiles.lua" -H "Connection: close" -H "$auth" \
    "$base/qnnvr/status/camera/1" >"$work/wrk" 2>&1 || true
  echo "$(wrk_figures "$work/wrk" | cut -d' ' -f2-) $(sed -n 's/^QUANTILES //p' "$work/wrk")"
}
# The line of a phase from its slices' lines on standard input; with a peer file, the idle phase's
# slices, its p99 beside the peer's.
report() {
  python3 -c '
import bisect, statistics, sys
def load(path):
    rows = [list(map(float, l.split())) for l in open(path) if l.strip()]
    return [r for r in rows if len(r) == 1005]
def p99(rows):
    # Of every request of the slices together: each slice stands for its count of requests.
    total = sum(r[4] for r in rows)
    quantiles = [sorted(r[5:]) for r in rows]
    for v in sorted({q for qs in quantiles for q in qs}):
        below = sum(r[4] * bisect.bisect_right(qs, v) / 1000 for r, qs in zip(rows, quantiles))
        if below >= 0.99 * total:
            return v / 1000
    return float("nan")
name, path, peer, extra = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
rows = load(path)
if not rows:
    print(f"{name}: no slice ran"); sys.exit()
at = [r[0] for r in rows]
ours = p99(rows)
figure = f"ours={ours:.4g}"
if peer:
    idle = p99(load(peer))
    figure += f" peer={idle:.4g} ratio={ours / idle:.3f}"
slices = [r[2] for r in rows]
top = slices.index(max(slices))
beside = " beside idle" if peer else ""
print(f"{name}: {figure} ms p99 of GET status{beside} (lower is better); "
      f"p50 median {statistics.median(r[1] for r in rows):.4g} ms; highest p99 of a slice {max(slices):.4g} ms "
      f"(the slice {at[top]:.0f} s after the start); max {max(r[3] for r in rows):.4g} ms; "
      f"{int(sum(r[4] for r in rows))} requests in {len(rows)} slices{extra}")
' "$@"
}

start_busy_recorder
# Idle: camera 1 is defined, its camera (the simulator) not there yet.
end=$((SECONDS + idle_seconds))
while [ "$SECONDS" -lt "$end" ]; do echo "$((SECONDS - started)) $(measure)"; done >"$work/idle"
report api_busy_idle "$work/idle" "" " over ${idle_seconds} s, one camera defined, none streaming"

start_camera_simulator "$work" --port "$port"
pids+=("$sim")
for i in $(seq 2 16); do
  body="{\"DeviceType\": \" IpCamera.rtsp\", \"Name\": \"Camera $i\", \"Address\": \"127.0.0.1\", \"PortRTSP\": \"$port\", \"StreamUri\": \"$stream\"}"
  curl -s -X POST -H "$auth" --data-binary "$body" "$base/qnnvr/devices" | grep -q '"camera is added"' \
    || { echo "camera $i was not added"; exit 1; }
done
# API_BUSY_MOTION=0: every camera without the recorder's own motion detection, to tell its share.
motion=""
if [ "${API_BUSY_MOTION:-1}" = 0 ]; then
  motion=", motion detection off"
  for id in $(seq 16); do
    curl -s -X PUT -H "$auth" --data-binary '{"ServerMotionDetection": "0"}' "$base/qnnvr/devices/$id" \
      | grep -q '"success": "true"' || { echo "camera $id was not updated"; exit 1; }
  done
fi
wait_streaming

# Recording: long enough for the first segments to roll.
end=$((SECONDS + recording_seconds))
while [ "$SECONDS" -lt "$end" ]; do echo "$((SECONDS - started)) $(measure)"; done >"$work/recording"
report api_busy_recording "$work/recording" "$work/idle" " over ${recording_seconds} s, 16 cameras recording$motion"

# 10^5 old recordings of camera 1 on the recorder's location, rows and files.
stop_recorder
read -r pathkey location < <(sql "SELECT P.ID || ' ' || P.PATH FROM PATHS P JOIN LOCATIONS L ON L.PATH_KEY = P.ID WHERE L.ENABLED = 1 LIMIT 1")
python3 - "$db" "$location" "$pathkey" "$files" <<'PY'
import datetime, os, sqlite3, sys
db, location, key, count = sys.argv[1], sys.argv[2].rstrip("/"), int(sys.argv[3]), int(sys.argv[4])
epoch = datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc)
tick = 10_000_000
base = (int(epoch.timestamp()) + 11644473600) * tick
con = sqlite3.connect(db, timeout=30)
rows, last = [], None
for i in range(count):
    when = epoch + datetime.timedelta(minutes=i)
    folder = f"{location}/qn_storage/qnvideo/cam__1/day__{when:%Y%m%d}"
    if folder != last:
        os.makedirs(folder, exist_ok=True)
        last = folder
    with open(f"{folder}/time__{when:%H_%M_%S}_000000000.mov", "wb") as f:
        f.write(b"v" * 512)
    start = base + i * 60 * tick
    rows.append((1, key, folder, start, start + 60 * tick, 512, 0))
con.executemany("INSERT INTO FILES (CHANNEL_KEY, PATH_KEY, FOLDER, START, END, SIZE, FLAGS) VALUES (?, ?, ?, ?, ?, ?, ?)", rows)
con.commit()
PY
old="SELECT COUNT(*) FROM FILES WHERE CHANNEL_KEY = 1 AND START < $(( (1704067200 + 11644473600 + 86400 * 365) * 10000000 ))"
[ "$(sql "$old")" -eq "$files" ] || { echo "the old recordings are not all in the database"; exit 1; }
start_busy_recorder
wait_streaming
for _ in $(seq 600); do
  [ "$(sql "$old" 2>/dev/null || echo "$files")" -lt "$files" ] && break
  sleep 0.1
done
begun=$SECONDS
while :; do
  left=$(sql "$old" 2>/dev/null || echo 1)
  [ "$left" -eq 0 ] && break
  [ $((SECONDS - begun)) -gt 600 ] && { echo "the clean-up did not end in 600 s"; exit 1; }
  echo "$((SECONDS - started)) $(measure)"
done >"$work/busy"
report api_busy_cleanup "$work/busy" "$work/idle" \
  " while the clean-up of $files recordings ran ($((SECONDS - begun)) s), 16 cameras recording$motion"
stop_recorder
