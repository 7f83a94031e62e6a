# Sourced by the benchmark scripts that measure the running recorder.
#
# start_recorder WORK ARGS...: the Release vistrel-recorder (or the program VISTREL_RECORDER names,
# another build to compare with) on WORK/data (its log in WORK/log, its output in WORK/out and
# WORK/err) with ARGS after the folder options, in the background; waits for its "recording" line. Sets recorder (its pid), http (the HTTP port), token, auth (an
# Authorization header with the token) and base (the HTTP URL); fails when it does not start.
start_recorder() {
  local dir=$1
  shift
  mkdir -p "$dir/data" "$dir/log"
  : >"$dir/out"
  "${VISTREL_RECORDER:-build/release/recorder/vistrel-recorder}" --data-folder "$dir/data" --log-folder "$dir/log" "$@" \
    >"$dir/out" 2>>"$dir/err" &
  recorder=$!
  for _ in $(seq 600); do
    grep -q '^recording' "$dir/out" 2>/dev/null && break
    sleep 0.1
  done
  http=$(sed -n 's|^web front end: http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$dir/out")
  token=$(sed -n 's/^sign in with any user name and the local access token as password: //p' "$dir/out")
  [ -n "$http" ] && [ -n "$token" ] || { echo "the recorder did not start"; cat "$dir/out" "$dir/err"; return 1; }
  auth="Authorization: Basic $(printf 'bench:%s' "$token" | base64 -w0)"
  base="http://127.0.0.1:$http"
}

# wrk_figures FILE: "RATE P50_MS P99_MS MAX_MS REQUESTS" from the output of wrk --latency in FILE.
wrk_figures() {
  python3 - "$1" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
def ms(v):
    m = re.match(r"([\d.]+)(us|ms|s)", v)
    n, u = float(m.group(1)), m.group(2)
    return n / 1000 if u == "us" else n * 1000 if u == "s" else n
rate = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
lat = dict(re.findall(r"^\s+(50|99)%\s+(\S+)", text, re.M))
top = re.search(r"^\s+Latency\s+\S+\s+\S+\s+(\S+)", text, re.M).group(1)
count = int(re.search(r"(\d+) requests in", text).group(1))
print(f"{rate:.1f} {ms(lat['50']):.3f} {ms(lat['99']):.3f} {ms(top):.3f} {count}")
PY
}
