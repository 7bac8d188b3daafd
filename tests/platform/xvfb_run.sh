#!/bin/sh
# Runs one graphical test in an X server of its own (Xvfb, 1920x1080, 24-bit)
# with Mesa's software renderer, inside a fresh temporary working directory:
#   xvfb_run.sh <artifact dir> <program> [arguments...]
# A private server per test lets tests run in parallel and keeps xdotool's
# input away from every other window, the user's desktop included. The
# server picks its own free display number and says which (-displayfd), so
# tests started together never meet on one server, and its cookie is the
# test's own. The program gets the PATH of tool_path.sh --graphical (the
# tools the tests run, never the desktop's dialogs) and runs through
# lsan_rerun.sh (once more when LeakSanitizer itself crashed at its exit
# after every test passed). PNG screenshots the program leaves are copied to
# the artifact directory; on a failure the platform's logs are shown. Exits
# 77 (skipped) when no X server can be had. The working directory and the
# server's files go in the test's folder (test_folder.sh).
set -u
here=$(cd "$(dirname "$0")" && pwd)
artifacts=$1
shift
. "$here/test_folder.sh"
test_folder_enter || exit 1
work=
server_dir=
server=
finish() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  test_folder_leave "$work" "$server_dir"
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "SKIP: Xvfb is not installed (scripts/setup.sh installs it)"
  exit 77
fi
work=$(mktemp -d "$test_folder/kestrun_harness.XXXXXX") || exit 1
# The server's files, apart from the test's working directory.
server_dir=$(mktemp -d "$test_folder/kestrun_xvfb.XXXXXX") || exit 1
cd "$work" || exit 1

# One MIT-MAGIC-COOKIE-1 entry for any address and any display (family
# 0xffff, no display number): it holds for whichever number the server
# takes, for the server (-auth) and for every client of the test.
auth="$server_dir/Xauthority"
{
  printf '\377\377\000\000\000\000\000\022MIT-MAGIC-COOKIE-1\000\020'
  head -c 16 /dev/urandom
} >"$auth" || exit 1
# The server writes its display number into the pipe once it takes
# connections; a server that dies first closes it unwritten.
mkfifo "$server_dir/display" || exit 1
Xvfb -displayfd 3 -auth "$auth" -nolisten tcp -screen 0 1920x1080x24 \
  3>"$server_dir/display" >"$server_dir/log" 2>&1 </dev/null &
server=$!
number=
read -r number <"$server_dir/display"
case "$number" in
  '' | *[!0-9]*)
    echo "SKIP: the X server did not start:"
    tail -n 20 "$server_dir/log"
    exit 77
    ;;
esac

# Few of llvmpipe's drawing threads: the small windows of the tests gain
# nothing from more, and every thread still running at exit is one more for
# LeakSanitizer to stop.
DISPLAY=":$number" XAUTHORITY="$auth" LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS="${LP_NUM_THREADS:-2}" \
  "$here/lsan_rerun.sh" "$here/tool_path.sh" --graphical "$@"
status=$?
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
