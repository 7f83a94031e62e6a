#!/bin/sh
# The exit status and skip lines of a program on the test programs' main (tests/support/TestMain.cpp):
# 0 when all passed, the skip code with one reason line per skipped case when something skipped
# and nothing failed, and a failure's status (never the skip code) when a case failed beside a skip.
# Usage: test_main_check.sh PROBE SKIP_CODE
probe=$1
skip=$2
fails=0
expect() {  # expect STATUS FILTER [VAR=VALUE]: runs the probe and compares its exit status
  want=$1
  filter=$2
  shift 2
  out=$(env "$@" "$probe" --gtest_filter="$filter" 2>&1)
  got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL: filter $filter $*: exit $got, wanted $want"
    echo "$out"
    fails=1
  fi
}
expect 0 'Probe.Passes:Probe.Fails'
expect "$skip" 'Probe.Passes:Probe.Skips'
expect 1 'Probe.Skips:Probe.Fails' QN_PROBE_FAIL=1
reason=$("$probe" --gtest_filter=Probe.Skips 2>&1 | grep '^\[ SKIP REASON \]')
if [ "$reason" != "[ SKIP REASON ] Probe.Skips: the reason, on two lines" ]; then
  echo "FAIL: the reason line is '$reason'"
  fails=1
fi
exit $fails
