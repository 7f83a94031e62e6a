#!/usr/bin/env bash
# The delay from a motion start to its notifications, median of 20 motion starts: the mail (with
# its picture, over verified STARTTLS and AUTH LOGIN) until aiosmtpd has its data, and the push
# frame until the gateway stand-in (TLS with a client certificate) has read it; beside the mail,
# Python's smtplib sending the same mail to the same server (bench/smtp_delay_client.py), from its
# connect. bench_notify_delay starts the peers itself. Prints the figures in bench/run's form; builds the Release
# configuration in build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target bench_notify_delay >/dev/null
results=build/release/bench-results
mkdir -p "$results"
export QN_SOURCE_DIR="$PWD"
build/release/bench/bench_notify_delay --benchmark_format=json --benchmark_out="$results/bench_notify_delay.json" \
  --benchmark_out_format=json >/dev/null
python3 - "$results/bench_notify_delay.json" <<'PY'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
b = runs[0] if runs else {}
if not b or "error_message" in b or "mail_median_ms" not in b:
    sys.exit("NotifyDelay: " + b.get("error_message", "did not run"))
n = int(b["events"])
ours, peer = b["mail_median_ms"], b["peer_mail_median_ms"]
print(f"NotifyDelayMail (smtplib): ours={ours:.4g} peer={peer:.4g} ratio={ours / peer:.3f} ms (median of {n} "
      f"motion starts to the mail at aiosmtpd, beside smtplib's connect to the same; max {b['mail_max_ms']:.4g}; "
      f"lower is better)")
print(f"NotifyDelayPush: ours={b['frame_median_ms']:.4g} ms (median of {n} motion starts to the frame at "
      f"the stand-in, first {b['frame_first_ms']:.4g} with the connection's set-up, max "
      f"{b['frame_max_ms']:.4g}; lower is better)")
PY
