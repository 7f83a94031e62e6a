#!/usr/bin/env bash
# The clean-up of 10^5 recordings: bench/run cleanup prints our time beside find -delete plus the
# same DELETE in the sqlite3 program, then the longest single batch of ours (how long the event
# loop was held at a time) is read from the results.
set -euo pipefail
cd "$(dirname "$0")/.."
export QN_CLEANUP_BENCH_DIR="$PWD/build/release/bench-results/cleanup-bench"
bench/run cleanup
/usr/bin/python3 - build/release/bench-results/bench_cleanup.json <<'PY'
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b["name"].startswith("BM_Cleanup") and "longest_batch_ms" in b:
        print("Cleanup: files=%d longest batch=%.1f ms" % (b["files"], b["longest_batch_ms"]))
PY
rm -rf "$QN_CLEANUP_BENCH_DIR"
