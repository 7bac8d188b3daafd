# The test's folder, sourced by the test scripts (. test_folder.sh):
#   test_folder_enter    the folder every temporary file of the test goes in
#   test_folder_leave    at exit: removes the given paths, and the folder
#                        when this script made it
# A test has one folder, morvane_test.<pid>.XXXXXX in $TMPDIR (else /tmp),
# named with the process id of the outermost script: that script makes it
# and hands it on in $MORVANE_TEST_DIR, and the scripts and programs it
# runs make what they need inside. An exit trap removes it; a kill (ctest's
# time limit) skips the trap, so every script first removes this user's
# folders of that pattern whose process no longer runs. A live one is never
# removed: tests running side by side keep theirs. A folder whose process id
# went to another process since is kept as well, until that one ends too.

# Removes this user's test folders whose process no longer runs. Without
# /proc no process can be told to run: nothing is removed then.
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
    # Another script may be removing it at the same moment.
    rm -rf -- "$test_folder_old" 2>/dev/null
  done
}

# Sets test_folder: the folder $MORVANE_TEST_DIR names when it is this
# user's (by an absolute path), else a new one, which is then exported and
# removed by this script's test_folder_leave. Fails when no folder can be
# made.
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
  MORVANE_TEST_DIR=$test_folder
  export MORVANE_TEST_DIR
}

test_folder_leave() {
  rm -rf -- "$@"
  if [ -n "$test_folder_made" ]; then
    rm -rf -- "$test_folder_made"
  fi
}
