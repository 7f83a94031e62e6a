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
