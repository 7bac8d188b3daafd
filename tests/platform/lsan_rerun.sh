#!/bin/sh
# Runs a test program, its standard error merged into its output:
#   lsan_rerun.sh <program> [arguments...]
# and runs it once more, saying so, when LeakSanitizer's own step at the
# program's exit crashed after every test had passed: its tracer thread
# caught a signal while it stopped the program's other threads (Mesa's,
# SDL's), which happens at random in a process that still has many of them.
# That is a crash of the checker, not a leak. A leak it reports, a failed
# test and any other crash still fail, and the second run's result stands.
# The output is kept in the test's folder (test_folder.sh).
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/test_folder.sh"
test_folder_enter || exit 1
trap test_folder_leave EXIT
log=$(mktemp "$test_folder/morvane_run.XXXXXX") || exit 1
trap 'test_folder_leave "$log" "$log.status"' EXIT

# Runs the program, its output both shown and kept in $log; sets status.
run() {
  { "$@" 2>&1; echo "$?" >"$log.status"; } | tee "$log"
  status=$(cat "$log.status")
}

# Whether the output in $log, of a run that ended with exit status $1, is
# only the checker's crash: a normal exit other than 0, a summary in which
# every test passed (GoogleTest's, or the "PASS <scenario>" line of the
# scenario programs), the tracer's signal and the checker's fatal error
# after it, and no failed test or scenario, leak or other sanitizer error.
tracer_crash_only() {
  [ "$1" -gt 0 ] && [ "$1" -lt 128 ] || return 1
  if grep -Eq '^\[  FAILED  \] |^FAIL |LeakSanitizer: detected memory leaks|==[0-9]+==ERROR: |runtime error: ' \
    "$log"; then
    return 1
  fi
  awk '/^\[  PASSED  \] |^PASS [A-Za-z0-9_]+$/ { passed = 1 }
       passed && /Tracer caught signal [0-9]+:/ { caught = 1 }
       caught && /LeakSanitizer has encountered a fatal error/ { fatal = 1 }
       END { exit fatal ? 0 : 1 }' "$log"
}

run "$@"
if tracer_crash_only "$status"; then
  echo "lsan_rerun.sh: LeakSanitizer crashed stopping the threads at exit after every test" \
    "passed; running the test once more"
  run "$@"
fi
exit "$status"
