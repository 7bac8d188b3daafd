#!/usr/bin/env bash
# The whole test suite from a fresh Debian machine: installs what is missing,
# builds the normal, the sanitizer and the fuzzing configurations, runs the
# fuzz targets for a bounded time and then every test in both test builds.
# A failing fuzz target or test run does not stop the others: the end lists
# every step that failed, and the exit status is 1 then.
#   FUZZ_SECONDS (default 60) bounds each fuzz target; 0 skips fuzzing.
#   JOBS (default: the number of processors) for the builds and ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="${JOBS:-$(nproc)}"
failed=()
fuzz_seconds="${FUZZ_SECONDS:-60}"

scripts/setup.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMORVANE_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"

export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

if [ "$fuzz_seconds" != "0" ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMORVANE_SANITIZE=ON -DMORVANE_FUZZ=ON -DMORVANE_TESTS=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs"
  for fuzzer in build-fuzz/fuzz/*_fuzz; do
    [ -x "$fuzzer" ] || continue
    name="$(basename "$fuzzer" _fuzz)"
    work="$(mktemp -d)"
    [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
    echo "== fuzzing $name for ${fuzz_seconds}s"
    status=0
    (cd "$work" && "$root/$fuzzer" -max_total_time="$fuzz_seconds" -rss_limit_mb=4096 \
       -print_final_stats=1 "$work" >"$work.log" 2>&1) || status=$?
    tail -n 12 "$work.log"
    rm -rf "$work" "$work.log"
    [ "$status" -eq 0 ] || { echo "fuzz target $name failed"; failed+=("fuzz target $name"); }
  done
fi

# The sanitizer build runs every test but the few that only repeat, on the
# largest real meshes, what the normal build already checks there: under the
# sanitizers they take most of the run's time.
# (The quality record's test is not even registered there.)
sanitizer_skip='stanford_bunny|SharedMeshesPackInsideTheSquare|IndexedAndLinearSearchesAgree'

# ctest counts a skipped test (no display, no shared meshes, ...) as passed in
# its "100% tests passed": after each run one line names the skipped ones.
# The failed ones are named again in the last lines, where a log cut to its
# end still shows them.
failed_tests=()
run_tests() {
  local dir="$1" log status=0 skipped failures
  shift
  log="$(mktemp)"
  (cd "$dir" && ctest "$@") | tee "$log" || status=$?
  # Names from ctest's list, without the parameter a value-parameterised test
  # shows after them ("  # GetParam() = ...").
  skipped="$(sed -n '/^The following tests did not run:/,/^$/ s/^[[:space:]]*[0-9][0-9]* - \(.*\) (\(Skipped\|Not Run\|Disabled\))$/\1/p' "$log" |
    sed 's/  # GetParam() = .*//')"
  failures="$(sed -n '/^The following tests FAILED:/,/^$/ s/^[[:space:]]*[0-9][0-9]* - \(.*\)$/\1/p' "$log")"
  while IFS= read -r line; do
    [ -n "$line" ] && failed_tests+=("$dir: $line")
  done <<<"$failures"
  rm -f "$log"
  if [ -n "$skipped" ]; then
    echo "$dir: skipped $(wc -l <<<"$skipped") tests: $(paste -sd ',' - <<<"$skipped" | sed 's/,/, /g')"
  else
    echo "$dir: no test skipped"
  fi
  return "$status"
}
run_tests build-asan -j "$jobs" --output-on-failure -E "$sanitizer_skip" ||
  failed+=("the tests of build-asan")
run_tests build -j "$jobs" --output-on-failure || failed+=("the tests of build")
if [ ${#failed[@]} -gt 0 ]; then
  [ ${#failed_tests[@]} -eq 0 ] || printf 'failed test: %s\n' "${failed_tests[@]}"
  echo "FAILED: $(printf '%s, ' "${failed[@]}" | sed 's/, $//')"
  exit 1
fi
echo "All passed."
