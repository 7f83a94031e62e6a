#!/usr/bin/env bash
# FTP upload of one 256 MiB file on loopback: the upload thread beside `curl -T` of the same file
# to the same server (vsftpd when run as root, else pyftpdlib), three uploads each. Prints MB/s
# (best of the three) and the benchmark program's peak RSS in bench/run's form. Builds the
# Release configuration in build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target bench_ftp_upload >/dev/null
results=build/release/bench-results
mkdir -p "$results"
export QN_SOURCE_DIR="$PWD"
build/release/bench/bench_ftp_upload --benchmark_format=json --benchmark_out="$results/bench_ftp_upload.json" \
  --benchmark_out_format=json >/dev/null
python3 - "$results/bench_ftp_upload.json" <<'PY'
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
by = {b["name"].split("/")[0][3:]: b for b in runs}
ours, peer = by.get("FtpUpload"), by.get("FtpUpload_Peer")
if not ours or "error_message" in ours:
    sys.exit("FtpUpload: " + (ours or {}).get("error_message", "did not run"))
mb = lambda b: b["bytes_per_second"] / 1e6
server = ours.get("label", "")
if peer and "error_message" not in peer:
    print(f"FtpUpload ({server}, curl -T): ours={mb(ours):.4g} peer={mb(peer):.4g} "
          f"ratio={mb(ours) / mb(peer):.3f} MB/s (higher is better)")
else:
    print(f"FtpUpload ({server}): ours={mb(ours):.4g} MB/s (higher is better)")
print(f"FtpUploadPeakRss: ours={ours['peak_rss_MiB']:.4g} MiB (lower is better)")
PY
