# The test's folder, sourced by the test scripts (. test_folder.sh):
#   test_folder_enter    the folder every temporary file of the test goes in
#   test_folder_leave    at exit: removes the given paths, and the folder
#                        when this script made it
# A test has one folder, morvane_test.<pid>.XXXXXX in $TMPDIR (else /tmp),
# named with the process id of the outermost script: that script makes it
# and hands it on in $MORVANE_TEST_DIR, and the scripts and programs it
# runs make what they need inside. An exit trap removes it; a kill (ctest's
# time limit) skips the trap, so every script first removes this user's
# folders of that pattern whose test no longer runs. A live one is never
# removed: tests running side by side keep theirs, in whatever pid namespace
# each runs (a container that shares the folder of temporary files sees
# other process ids, or none). Right after making the folder the outermost
# script takes a shared lock on it (flock) on descriptor 9, which every
# process it starts inherits: the lock goes with the test's last process. A
# script removes a folder only when it gets the exclusive lock at once and,
# for the moment between making a folder and locking it, no process of the
# folder's id runs: a folder whose process id went to another process since
# is kept until that one ends too.

# Removes this user's test folders whose test no longer runs: no process of
# the folder's id runs and nothing holds its lock. Without /proc no process
# can be told to run: nothing is removed then. Never waits for a lock.
test_folder_sweep() {
  [ -d "/proc/$$" ] || return 0
  for test_folder_old in "${TMPDIR:-/tmp}"/morvane_test.*.??????; do
    test_folder_pid=${test_folder_old##*/morvane_test.}
    test_folder_pid=${test_folder_pid%.??????}
    case $test_folder_pid in
      '' | 0* | *[!0-9]*) continue ;;
    esac
    # Not a link, a folder, and this user's own.
    if [ -L "$test_folder_old" ] || [ ! -d "$test_folder_old" ] || [ ! -O "$test_folder_old" ]; then
      continue
    fi
    [ -d "/proc/$test_folder_pid" ] && continue
    # Locked while it is removed, on a descriptor opened by redirection: a
    # folder another script removed meanwhile fails to open and is skipped
    # (flock given its path would make a file of that name).
    {
      flock -n -x 8 && rm -rf -- "$test_folder_old"
    } 2>/dev/null 8<"$test_folder_old"
  done
}

# Sets test_folder: the folder $MORVANE_TEST_DIR names when it is this
# user's (by an absolute path), else a new one, which is then locked on
# descriptor 9, exported, and removed by this script's test_folder_leave. A
# folder handed on takes no lock of its own: the outermost script holds the
# test's, and an exclusive one would wait for it. Fails when no folder can
# be made, or when a script elsewhere removed it before it was locked.
test_folder_enter() {
  test_folder_sweep
  test_folder_made=
  test_folder=${MORVANE_TEST_DIR:-}
  case $test_folder in
    /*)
      if [ ! -L "$test_folder" ] && [ -d "$test_folder" ] && [ -O "$test_folder" ]; then
        return 0
      fi
      ;;
  esac
  test_folder=$(mktemp -d "${TMPDIR:-/tmp}/morvane_test.$$.XXXXXX") || return 1
  test_folder_made=$test_folder
  command exec 9<"$test_folder" && flock -n -s 9 && [ -d "$test_folder" ] || return 1
  MORVANE_TEST_DIR=$test_folder
  export MORVANE_TEST_DIR
}

test_folder_leave() {
  rm -rf -- "$@"
  if [ -n "$test_folder_made" ]; then
    rm -rf -- "$test_folder_made"
  fi
}
