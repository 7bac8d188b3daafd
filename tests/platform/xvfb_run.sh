#!/bin/sh
# Runs one graphical test in an X server of its own (Xvfb, 1920x1080, 24-bit)
# with Mesa's software renderer, inside a fresh temporary working directory:
#   xvfb_run.sh <artifact dir> <program> [arguments...]
# A private server per test lets tests run in parallel and keeps xdotool's
# input away from every other window, the user's desktop included. The
# program gets the PATH of tool_path.sh --graphical (the tools the tests
# run, never the desktop's dialogs) and runs through lsan_rerun.sh (once
# more when LeakSanitizer itself crashed at its exit after every test
# passed). PNG screenshots the program leaves are copied to the artifact
# directory; on a failure the platform's logs are shown. Exits 77 (skipped)
# when no X server can be had.
set -u
here=$(cd "$(dirname "$0")" && pwd)
artifacts=$1
shift
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v Xvfb >/dev/null 2>&1 ||
   ! command -v xauth >/dev/null 2>&1; then
  echo "SKIP: Xvfb, xvfb-run or xauth is not installed (scripts/setup.sh installs them)"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrun_harness.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# Few of llvmpipe's drawing threads: the small windows of the tests gain
# nothing from more, and every thread still running at exit is one more for
# LeakSanitizer to stop.
LP_NUM_THREADS=${LP_NUM_THREADS:-2}
export LP_NUM_THREADS
# The program leaves this mark once it runs: without it the server never came up.
LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s '-screen 0 1920x1080x24' \
  sh -c 'touch started && exec "$@"' sh \
  "$here/lsan_rerun.sh" "$here/tool_path.sh" --graphical "$@"
status=$?
if [ ! -e started ]; then
  echo "SKIP: the X server did not start (status $status)"
  exit 77
fi
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
  for log in kestrun_stdout.txt kestrun_stderr.txt; do
    if [ -s "$log" ]; then
      echo "== $log"
      tail -n 80 "$log" | cut -c 1-300
    fi
  done
fi
for png in *.png; do
  [ -e "$png" ] || continue
  mkdir -p "$artifacts" && cp "$png" "$artifacts/"
done
exit "$status"
