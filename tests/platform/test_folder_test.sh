#!/bin/sh
# The test's folder of the test scripts (test_folder.sh), tried with a
# stand-in test program that writes down the folder, working directory and
# X cookie it got, and can wait until the test kills it:
# - each script, run as a test's outermost one, first removes this user's
#   folders morvane_test.<pid>.XXXXXX whose process no longer runs, and
#   keeps a live one's, another user's, and links and names of another
#   pattern; at its end its own folder is gone;
# - a test killed outright (SIGKILL to all its processes, as at ctest's time
#   limit) leaves one folder, named with the outermost script's pid, holding
#   all it made; a test run meanwhile leaves it alone, and so does one run
#   in another pid namespace, which sees no process of the live test; the
#   next one after the kill removes it, once no process of the killed test
#   is left.
# The scripts run with a TMPDIR of their own, so other tests running at the
# same time neither see these folders nor show up among them.
#   test_folder_test.sh <folder of the test scripts>
# Exits 77 (skipped), after the other checks, when Xvfb is missing and
# xvfb_run.sh cannot be tried, or when no pid namespace can be made.
set -u
scripts=$1
. "$scripts/test_folder.sh"
test_folder_enter || exit 1
trap test_folder_leave EXIT
work=$test_folder
tmp=$work/tmp
mkdir "$tmp" "$work/artifacts" || exit 1
failures=0
skipped=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The stand-in: writes the test folder, working directory and X cookie it
# got into $1, then, given two FIFOs, says "ready" into the first and waits
# on the second, which nobody ever opens for writing.
cat >"$work/program" <<'EOF'
#!/bin/sh
printf '%s\n' "${MORVANE_TEST_DIR:-}" "$(pwd)" "${XAUTHORITY:-}" >"$1"
if [ $# -ge 3 ]; then
  echo ready >"$2"
  read -r never <"$3"
fi
EOF
chmod +x "$work/program" || exit 1

kinds="tool_path lsan_rerun xvfb_run"
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "SKIP: xvfb_run.sh is not tried: Xvfb is not installed (scripts/setup.sh installs it)"
  kinds="tool_path lsan_rerun"
  skipped=1
fi

# Runs its arguments as process 1 of a pid namespace of its own, with a
# /proc of its own that shows no process of the caller's: as root, or as
# any user by way of a user namespace in which they are root.
namespace=
for try in "unshare --pid --fork --mount-proc" "unshare --user --map-root-user --pid --fork --mount-proc"; do
  if $try sh -c '[ "$$" -eq 1 ] && [ ! -d "/proc/$1" ]' sh "$$" >/dev/null 2>&1; then
    namespace=$try
    break
  fi
done
if [ -z "$namespace" ]; then
  echo "SKIP: a test in another pid namespace is not tried: none can be made here" \
    "(unshare --pid --fork --mount-proc, also within unshare --user --map-root-user)"
  skipped=1
fi

# Becomes the outermost script of a test of that kind (tool_path.sh alone,
# lsan_rerun.sh running tool_path.sh, xvfb_run.sh, which runs both, or
# namespaced: tool_path.sh as process 1 of a pid namespace of its own),
# with no test folder given and TMPDIR=$tmp, in a session of its own, and
# runs the stand-in with the arguments given, its output into $2. Started
# with &, the script (but a namespaced one) keeps the process id $! names.
launch() {
  kind=$1
  shown=$2
  shift 2
  case $kind in
    tool_path) set -- "$scripts/tool_path.sh" "$work/program" "$@" ;;
    lsan_rerun) set -- "$scripts/lsan_rerun.sh" "$scripts/tool_path.sh" "$work/program" "$@" ;;
    xvfb_run) set -- "$scripts/xvfb_run.sh" "$work/artifacts" "$work/program" "$@" ;;
    namespaced) set -- $namespace "$scripts/tool_path.sh" "$work/program" "$@" ;;
  esac
  exec env -u MORVANE_TEST_DIR TMPDIR="$tmp" setsid "$@" >"$shown" 2>&1
}

# The entries of $tmp, one line each, in order.
entries() {
  ls -A "$tmp" | LC_ALL=C sort
}

# Waits until no process of the process group $1 is left, but for ended
# ones not yet reaped: those hold no descriptor, and whoever inherited them
# may never reap them.
group_gone() {
  group=$1
  while :; do
    left=
    for stat in /proc/[0-9]*/stat; do
      read -r line 2>/dev/null <"$stat" || continue
      # After the name in parentheses: state, parent, process group.
      set -- ${line##*") "}
      case ${1:-} in
        Z | X) ;;
        *) [ "${3:-}" = "$group" ] && left=1 ;;
      esac
    done
    [ -z "$left" ] && return 0
    sleep 0.1
  done
}

# A process id that no process can have: one above the largest the kernel
# gives (a pid that no longer runs may be given again).
pid_max=$(cat /proc/sys/kernel/pid_max) || exit 1
dead=$((pid_max + 1))

# What a script, run as a test's outermost one, removes at its start.
for kind in $kinds; do
  rm -rf "$tmp" && mkdir "$tmp" || exit 1
  failed_before=$failures
  # The folder of a test killed earlier, with what it made inside.
  mkdir -p "$tmp/morvane_test.$dead.K1lled/kestrun_xvfb.a1b2c3" &&
    echo cookie >"$tmp/morvane_test.$dead.K1lled/kestrun_xvfb.a1b2c3/Xauthority" || exit 1
  # Kept: a running test's folder (this script's), names of another
  # pattern, and a link to a folder, which keeps all it holds.
  mkdir "$tmp/morvane_test.$$.L1veXy" "$tmp/morvane_test.$dead" "$tmp/morvane_test.0$dead.Lead0s" \
    "$tmp/morvane_test.x$dead.Letter" "$work/linked" || exit 1
  echo kept >"$work/linked/file"
  ln -s "$work/linked" "$tmp/morvane_test.$dead.Linked" || exit 1
  kept="morvane_test.$$.L1veXy
morvane_test.$dead
morvane_test.$dead.Linked
morvane_test.0$dead.Lead0s
morvane_test.x$dead.Letter"
  # Another user's folder of a test that ended: theirs to remove.
  if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then
    mkdir "$tmp/morvane_test.$dead.Others" && chown nobody "$tmp/morvane_test.$dead.Others" ||
      exit 1
    kept="$kept
morvane_test.$dead.Others"
  elif [ "$kind" = tool_path ]; then
    echo "note: another user's folder is not tried: that needs root"
  fi
  kept=$(printf '%s\n' "$kept" | LC_ALL=C sort)

  launch "$kind" "$work/shown" "$work/report" &
  pid=$!
  wait "$pid"
  status=$?
  got=$(sed -n 1p "$work/report" 2>/dev/null)
  where=$(sed -n 2p "$work/report" 2>/dev/null)
  cookie=$(sed -n 3p "$work/report" 2>/dev/null)
  rm -f "$work/report"
  if [ "$status" -ne 0 ]; then
    fail "$kind: exit status $status, output:"
    sed 's/^/  | /' "$work/shown"
  fi
  case $got in
    "$tmp/morvane_test.$pid".??????) ;;
    *) fail "$kind: the program's test folder was '$got', wanted $tmp/morvane_test.$pid.XXXXXX" ;;
  esac
  if [ "$kind" = xvfb_run ]; then
    case $where in
      "$got"/kestrun_harness.??????) ;;
      *) fail "$kind: the program ran in '$where', not in its test folder '$got'" ;;
    esac
    case $cookie in
      "$got"/kestrun_xvfb.??????/Xauthority) ;;
      *) fail "$kind: the X cookie was '$cookie', not in the test folder '$got'" ;;
    esac
  fi
  if [ "$(entries)" != "$kept" ]; then
    fail "$kind: left in TMPDIR:
$(entries)
wanted:
$kept"
  fi
  if [ "$(cat "$work/linked/file" 2>/dev/null)" != kept ]; then
    fail "$kind: the folder behind a link lost its file"
  fi
  rm -rf "$work/linked"
  [ "$failures" -eq "$failed_before" ] &&
    echo "ok: $kind removes the folder of a test that ended and keeps the rest"
done

# A test killed with all its processes, and the tests run during and after.
mkfifo "$work/said" "$work/never" || exit 1
for kind in $kinds; do
  rm -rf "$tmp" && mkdir "$tmp" || exit 1
  failed_before=$failures
  # Held open for reading and writing: the writers' lines wait in it, and
  # a read waits for a line, never for the end of the file.
  exec 3<>"$work/said"
  (
    launch "$kind" "$work/shown" "$work/report" "$work/said" "$work/never" &
    echo "started $!" >"$work/said"
    wait "$!" 2>/dev/null
    echo "ended $?" >"$work/said"
  ) 3<&- &
  watcher=$!
  pid=
  ready=
  ended=
  while [ -z "$ended" ] && { [ -z "$pid" ] || [ -z "$ready" ]; }; do
    read -r word value <&3 || break
    case $word in
      started) pid=$value ;;
      ready) ready=1 ;;
      ended) ended=$value ;;
    esac
  done
  if [ -n "$ended" ] || [ -z "$pid" ]; then
    fail "$kind: the test ended (status $ended) before its program was ready, output:"
    sed 's/^/  | /' "$work/shown"
    wait "$watcher"
    exec 3<&-
    continue
  fi
  made=$(entries)
  case $made in
    "morvane_test.$pid".??????) ;;
    *) fail "$kind: a running test made in TMPDIR '$made', wanted one folder morvane_test.$pid.XXXXXX" ;;
  esac
  inside=$(ls -A "$tmp/$made" 2>/dev/null | sed 's/\.[^.]*$//' | LC_ALL=C sort | tr '\n' ' ')
  case $kind in
    xvfb_run) wanted="kestrun_harness kestrun_xvfb morvane_run morvane_tools " ;;
    lsan_rerun) wanted="morvane_run morvane_tools " ;;
    tool_path) wanted="morvane_tools " ;;
  esac
  if [ "$inside" != "$wanted" ]; then
    fail "$kind: the test folder holds '$inside', wanted '$wanted'"
  fi

  # Another test runs to its end meanwhile: the live folder stays whole.
  before=$(cd "$tmp" && find . | LC_ALL=C sort)
  launch tool_path "$work/other_shown" "$work/other" &
  wait "$!"
  status=$?
  after=$(cd "$tmp" && find . | LC_ALL=C sort)
  if [ "$status" -ne 0 ] || [ "$before" != "$after" ]; then
    fail "$kind: a test run meanwhile (status $status) changed TMPDIR from:
$before
to:
$after"
  fi
  # And one in another pid namespace, where no process has the live test's
  # id.
  if [ -n "$namespace" ]; then
    launch namespaced "$work/other_shown" "$work/other" &
    wait "$!"
    status=$?
    after=$(cd "$tmp" && find . | LC_ALL=C sort)
    if [ "$status" -ne 0 ] || [ "$before" != "$after" ]; then
      fail "$kind: a test run meanwhile in another pid namespace (status $status) changed TMPDIR from:
$before
to:
$after"
      sed 's/^/  | /' "$work/other_shown"
    fi
  fi

  # Killed as ctest does at its time limit: every process of the test at
  # once, no trap run.
  if ! kill -s KILL -- "-$pid"; then
    fail "$kind: the test's processes could not be killed"
    kill -s KILL "$pid"
    # A stand-in left waiting goes on (its FIFO opened, closed at once).
    : 4<>"$work/never"
  fi
  while [ -z "$ended" ]; do
    read -r word value <&3 || break
    [ "$word" = ended ] && ended=$value
  done
  wait "$watcher"
  exec 3<&-
  # Its last process takes the lock with it.
  group_gone "$pid"
  if [ "$ended" != 137 ]; then
    fail "$kind: the killed test ended with status $ended, wanted 137"
  fi
  if [ "$(entries)" != "$made" ]; then
    fail "$kind: after the kill TMPDIR holds '$(entries)', wanted '$made'"
  fi
  if [ "$kind" = xvfb_run ]; then
    cookies=0
    for cookie in "$tmp/$made"/kestrun_xvfb.??????/Xauthority; do
      [ -f "$cookie" ] && cookies=$((cookies + 1))
    done
    [ "$cookies" -eq 1 ] || fail "$kind: the X cookie is not in the killed test's folder"
  fi

  # The next test removes what the killed one left.
  launch tool_path "$work/other_shown" "$work/other" &
  wait "$!"
  status=$?
  if [ "$status" -ne 0 ] || [ -n "$(entries)" ]; then
    fail "$kind: the test after the kill (status $status) left TMPDIR with '$(entries)'"
  fi
  [ "$failures" -eq "$failed_before" ] &&
    echo "ok: $kind killed leaves one folder, morvane_test.$pid.*, which the next test removes"
done

if [ "$failures" -ne 0 ]; then
  exit 1
fi
[ "$skipped" -eq 0 ] || exit 77
