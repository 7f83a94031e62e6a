# Sourced by the benchmark scripts and scripts/run: starts the camera simulator in the background,
# its ready line and exchange log in the folder $1, the simulator's options after it (--port N).
# Sets sim (its pid) and port; fails when it does not start.
start_camera_simulator() {
  local dir=$1
  shift
  /usr/bin/python3 tests/support/rtsp_camera_sim.py "$@" >"$dir/ready" 2>"$dir/exchanges" &
  sim=$!
  for _ in $(seq 150); do
    grep -q '^READY ' "$dir/ready" 2>/dev/null && break
    sleep 0.2
  done
  port=$(sed -n 's/^READY //p' "$dir/ready")
  [ -n "$port" ] || { echo "the camera simulator did not start"; cat "$dir/exchanges"; return 1; }
}

# Starts the Release recorder program in the background on a fresh data folder in $1 (data/,
# log/, its output in out and err there), the program's options after it; waits for "recording".
# Sets recorder (its pid), http, https (empty without an HTTPS server) and token; fails when it
# does not start.
start_recorder_program() {
  local dir=$1
  shift
  mkdir -p "$dir/data" "$dir/log"
  build/release/recorder/vistrel-recorder --data-folder "$dir/data" --log-folder "$dir/log" \
    --token-object "vistrel_bench_$$_$RANDOM" "$@" >"$dir/out" 2>"$dir/err" &
  recorder=$!
  for _ in $(seq 300); do
    grep -q '^recording' "$dir/out" 2>/dev/null && break
    sleep 0.1
  done
  http=$(sed -n 's|^web front end: http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$dir/out")
  https=$(sed -n 's|^web front end: https://127.0.0.1:\([0-9]*\)/.*|\1|p' "$dir/out")
  token=$(sed -n 's/^sign in with any user name and the local access token as password: //p' "$dir/out")
  [ -n "$http" ] && [ -n "$token" ] || { echo "the recorder did not start"; cat "$dir/out" "$dir/err"; return 1; }
}
