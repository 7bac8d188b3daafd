#!/bin/sh
# Runs a test program with a PATH of its own, so that it gives the same
# result whatever the machine has installed:
#   tool_path.sh [--graphical] <program> [arguments...]
# The PATH is one fresh folder of links to the tools the tests run and
# nothing else: the desktop's own file dialogs and URL handler (zenity,
# kdialog, xdg-open) are never found there. A test that wants the
# stand-ins of tests/platform/fake_bin puts that folder first itself.
#
# Every program gets sh and what the stand-ins run (dirname, cat, sleep);
# --graphical adds what the graphical tests run (xdotool, xwd, convert,
# prlimit). A missing one fails the test, naming it: scripts/setup.sh
# installs them all. The sanitizers' symbolizers are linked when present,
# so that their reports name functions. The folder goes in the test's own
# (test_folder.sh).
set -u
tools="sh dirname cat sleep"
if [ "${1:-}" = --graphical ]; then
  tools="$tools xdotool xwd convert prlimit"
  shift
fi
here=$(cd "$(dirname "$0")" && pwd)
. "$here/test_folder.sh"
test_folder_enter || exit 1
trap test_folder_leave EXIT
links=$(mktemp -d "$test_folder/morvane_tools.XXXXXX") || exit 1
trap 'test_folder_leave "$links"' EXIT
# The file the name runs as on the caller's PATH; nothing for a shell's
# builtin or a name that is not installed.
found() {
  where=$(command -v "$1" 2>/dev/null) || return 1
  case $where in /*) printf '%s\n' "$where" ;; *) return 1 ;; esac
}
for tool in $tools; do
  if ! where=$(found "$tool"); then
    echo "FAIL: $tool is not installed (scripts/setup.sh installs it)"
    exit 1
  fi
  ln -s "$where" "$links/$tool" || exit 1
done
for tool in llvm-symbolizer addr2line; do
  if where=$(found "$tool"); then
    ln -s "$where" "$links/$tool" || exit 1
  fi
done
PATH=$links "$@"
status=$?
exit "$status"
