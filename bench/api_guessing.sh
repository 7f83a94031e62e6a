#!/usr/bin/env bash
# What wrong passwords cost the real user: the latency of GET /qnnvr/devices by a recorder user
# with the right password (wrk --latency, 1 connection, "Connection: close" on every request), once
# idle and once while bench/guess_flood.py sends wrong passwords for that user as fast as the
# recorder answers (8 clients over HTTPS, a new source address every 20 tries). The peer is the
# same recorder idle: the figure is the real user's median and p99 under the flood beside idle,
# and how many wrong passwords a second the flood got answered. Before the flood, what an unknown
# user name costs beside a wrong password: the median answer of 50 of each over HTTPS, each from
# an address of its own (no slowing down), the wrong password the peer. The Release recorder runs on a
# fresh data folder with its demo camera; VISTREL_RECORDER names another build of the program to
# measure (an older one, for a before-and-after). Prints one line per figure in bench/run's form.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target vistrel-recorder >/dev/null
source bench/simulator.sh
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
seconds=${API_GUESSING_SECONDS:-10}

start_camera_simulator "$work" --port 0
pids+=("$sim")
source bench/recorder.sh
start_recorder "$work" --token-object "vistrel_bench_guess_$$" --demo-camera "rtsp://127.0.0.1:$port/h264-640"
pids+=("$recorder")
https=$(sed -n 's|^web front end: https://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/out")
[ -n "$https" ] || { echo "no HTTPS server"; exit 1; }
curl -s -H "$auth" -X POST --data '{"Name": "benchuser", "Password": "Right-Pass-1", "Role": "0"}' \
  "$base/qnnvr/users" | grep -q "user is added" || { echo "the user was not added"; exit 1; }
user="Authorization: Basic $(printf 'benchuser:Right-Pass-1' | base64 -w0)"
# The first request hashes the password; the next ones are answered from the checks verified.
curl -s -o /dev/null -H "$user" "$base/qnnvr/devices"

# "P50_MS P99_MS RATE" of the real user for the given seconds.
real_user() {
  wrk -t 1 -c 1 -d "${1}s" --latency -H "Connection: close" -H "$user" "$base/qnnvr/devices" >"$work/wrk" 2>&1 || true
  wrk_figures "$work/wrk" | awk '{print $2, $3, $1}'
}
read -r idle50 idle99 idleRate < <(real_user "$seconds")
# Unknown names and wrong passwords by turns: "UNKNOWN_MS WRONG_MS" medians.
python3 - "$https" <<'PY' >"$work/names"
import base64, socket, ssl, statistics, sys, time
port = int(sys.argv[1])
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
times = {"unknown": [], "wrong": []}
for i in range(100):
    kind = "unknown" if i % 2 == 0 else "wrong"
    auth = base64.b64encode(("nobody%d:x" % i if kind == "unknown" else "benchuser:x%d" % i).encode()).decode()
    raw = socket.create_connection(("127.0.0.1", port), source_address=("127.0.200.%d" % (i + 2), 0))
    with context.wrap_socket(raw) as sock:
        request = ("GET /qnnvr/devices HTTP/1.1\r\nHost: x\r\nAuthorization: Basic %s\r\n"
                   "Connection: close\r\n\r\n" % auth).encode()
        started = time.monotonic()
        sock.sendall(request)
        while sock.recv(4096):
            pass
        times[kind].append((time.monotonic() - started) * 1000)
print("%.3f %.3f" % (statistics.median(times["unknown"]), statistics.median(times["wrong"])))
PY
read -r unknownMs wrongMs <"$work/names"
python3 bench/guess_flood.py "$https" /qnnvr/devices benchuser "$((seconds + 4))" >"$work/flood" &
flood=$!
pids+=("$flood")
sleep 2
read -r busy50 busy99 busyRate < <(real_user "$seconds")
wait "$flood" || true
read -r _ guesses guessRate rest <"$work/flood"
python3 - "$idle50" "$busy50" "$idle99" "$busy99" "$guessRate" "$guesses" "$rest" "$unknownMs" "$wrongMs" <<'PY'
import sys
idle50, busy50, idle99, busy99, rate = map(float, sys.argv[1:6])
unknown, wrong = float(sys.argv[8]), float(sys.argv[9])
print(f"unknown_user_answer: ours={unknown:.3f} peer={wrong:.3f} ratio={unknown / wrong:.2f} ms "
      f"(median of 50; peer: a wrong password for a user who exists)")
print(f"real_user_median_under_guessing: ours={busy50:.3f} peer={idle50:.3f} ratio={busy50 / idle50:.2f} ms "
      f"(peer: the same recorder idle; {rate:.1f} wrong passwords answered a second, {sys.argv[6]} in all "
      f"{sys.argv[7]})")
print(f"real_user_p99_under_guessing: ours={busy99:.3f} peer={idle99:.3f} ratio={busy99 / idle99:.2f} ms")
PY
