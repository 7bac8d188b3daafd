#!/bin/sh
# lsan_rerun.sh on stand-in test programs: each prints a chosen output and
# exits with a chosen status on its first run, and a passing GoogleTest
# summary with status 0 on any later one, counting its runs. Only the
# checker's own crash after a passing summary (GoogleTest's or a scenario's
# "PASS <name>") is run again; a leak report, a failed test, another
# sanitizer error or a crash before the summary keeps its failure and runs
# once.
#   lsan_rerun_test.sh <path of lsan_rerun.sh>
set -u
rerun=$1
. "$(cd "$(dirname "$0")" && pwd)/test_folder.sh"
test_folder_enter || exit 1
trap test_folder_leave EXIT
work=$(mktemp -d "$test_folder/lsan_rerun_test.XXXXXX") || exit 1
failures=0

passed='[==========] 6 tests from 1 test suite ran. (812 ms total)
[  PASSED  ] 6 tests.'
tracer='Tracer caught signal 11: addr=0x1360 pc=0x7f527aee80f0 sp=0x7f52605e7d10
==21768==LeakSanitizer has encountered a fatal error.
==21768==HINT: For debugging, try setting environment variable LSAN_OPTIONS=verbosity=1:log_threads=1'
leak='==21768==ERROR: LeakSanitizer: detected memory leaks

Direct leak of 24 byte(s) in 1 object(s) allocated from:
    #0 0x7f52 in malloc
SUMMARY: AddressSanitizer: 24 byte(s) leaked in 1 allocation(s).'
failed='[==========] 6 tests from 1 test suite ran. (812 ms total)
[  PASSED  ] 5 tests.
[  FAILED  ] 1 test, listed below:
[  FAILED  ] Frame.IdlePicture'
asan='==21768==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010'

cat >"$work/program" <<'EOF'
#!/bin/sh
# The stand-in: $1 is its folder, holding the first run's output and status.
runs=$(cat "$1/runs" 2>/dev/null || echo 0)
echo "$((runs + 1))" >"$1/runs"
if [ "$runs" -eq 0 ]; then
  cat "$1/output"
  exit "$(cat "$1/status")"
fi
echo '[  PASSED  ] 6 tests.'
EOF
chmod +x "$work/program"

# case <name> <first output> <first status> <final status> <runs>
case_check() {
  dir="$work/$1"
  mkdir "$dir"
  printf '%s\n' "$2" >"$dir/output"
  echo "$3" >"$dir/status"
  "$rerun" "$work/program" "$dir" >"$dir/shown" 2>&1
  status=$?
  runs=$(cat "$dir/runs")
  said=$(grep -c 'running the test once more' "$dir/shown")
  wanted_said=0
  [ "$5" -eq 2 ] && wanted_said=1
  if [ "$status" -ne "$4" ] || [ "$runs" -ne "$5" ] || [ "$said" -ne "$wanted_said" ] ||
     ! grep -qF "$(printf '%s\n' "$2" | head -n 1)" "$dir/shown"; then
    echo "FAIL: $1: status $status (wanted $4), $runs runs (wanted $5), output:"
    sed 's/^/  | /' "$dir/shown"
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}

case_check "the checker's crash after every test passed" "$passed
$tracer" 1 0 2
case_check "a leak report" "$passed
$leak" 1 1 1
case_check "a leak report beside the checker's crash" "$passed
$tracer
$leak" 1 1 1
case_check "a failed test" "$failed
$tracer" 1 1 1
case_check "another sanitizer error" "$asan
$passed
$tracer" 1 1 1
case_check "the crash before any summary" "$tracer" 1 1 1
case_check "killed by a signal" "$passed
$tracer" 139 139 1
case_check "the checker's crash after a scenario passed" "PASS requester
$tracer" 1 0 2
case_check "a scenario that failed" "FAIL: the dialog's path is ''
FAIL requester
$tracer" 1 1 1
case_check "a pass" "$passed" 0 0 1
case_check "a skip" "[  SKIPPED ] 1 test" 77 77 1

[ "$failures" -eq 0 ]
