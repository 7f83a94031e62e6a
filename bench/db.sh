#!/usr/bin/env bash
# The recording queries on FILES with 10^5 rows (10 channels, 60 s segments): bench/run db prints
# our figures beside SQLite called directly, then the sqlite3 program runs the same SELECTs on the
# same database file with ".timer on", REPEAT times each (50 unless given), and the mean is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
repeat=${1:-50}
export QN_DB_BENCH_FILE="$PWD/build/release/bench-results/db-bench/qnnvr.db"
bench/run db

# The same constants as DatabaseBench.cpp: channel 3, the third day, sizes since the fifth.
day0=130646304000000000
day=864000000000
from=$((day0 + 2 * day)); to=$((day0 + 3 * day)); since=$((day0 + 4 * day))
list="SELECT ID, CHANNEL_KEY, PATH_KEY, FOLDER, START, END, SIZE, FLAGS FROM FILES WHERE CHANNEL_KEY = 3 AND START >= $((from - 600000000)) AND START < $to AND END > $from AND (FLAGS & 2) = 0 ORDER BY START;"
size="SELECT COALESCE(SUM(SIZE), 0) FROM FILES WHERE CHANNEL_KEY = 3 AND END > $since AND (FLAGS & 2) = 0;"
for query in list size; do
  sql=${!query}
  {
    echo ".timer on"
    echo ".output /dev/null"
    for _ in $(seq "$repeat"); do echo "$sql"; done
  } | sqlite3 "$QN_DB_BENCH_FILE" | /usr/bin/python3 -c '
import re, sys
runs = [tuple(map(float, m.groups())) for m in
        (re.match(r"Run Time: real ([0-9.]+) user ([0-9.]+) sys ([0-9.]+)", l) for l in sys.stdin) if m]
real = sum(r[0] for r in runs) / len(runs) * 1e6
cpu = sum(r[1] + r[2] for r in runs) / len(runs) * 1e6
print("%s in the sqlite3 program: real=%.0f us cpu=%.0f us (mean of %d)" % (sys.argv[1], real, cpu, len(runs)))
' "$([ "$query" = list ] && echo ListFilesDay || echo ChannelSizeSince)"
done
