#!/usr/bin/env bash
# Writes the quality record (tests/record/quality_record.txt) anew: what the
# console of the normal build (build/) gives on every shared mesh, with the
# defaults and with -SCALETOFIT 0 -STRETCH FALSE. Prints the rows that change
# first. The test quality_record fails on any difference from the record, so
# writing it is a deliberate step: commit the new record with the change that
# made it, and say why the new figures are better or intended.
#
#   scripts/record.sh
#
# MORVANE_MESHES names another folder of meshes (default ../shared/meshes,
# else the one the build was configured with); JOBS console runs go at once
# (default 4). Configures and builds build/ as needed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

meshes="${MORVANE_MESHES:-$root/../shared/meshes}"
if [ ! -d "$meshes" ] && [ -z "${MORVANE_MESHES:-}" ] && [ -f build/CMakeCache.txt ]; then
  configured="$(sed -n 's/^MORVANE_SHARED_DIR:PATH=//p' build/CMakeCache.txt)"
  [ -n "$configured" ] && meshes="$configured/meshes"
fi
[ -d "$meshes" ] || { echo "no mesh folder $meshes" >&2; exit 1; }

if grep -q '^MORVANE_SANITIZE:BOOL=ON' build/CMakeCache.txt 2>/dev/null; then
  echo "build/ is a sanitizer build: the record is the normal build's" >&2
  exit 1
fi
[ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-4}" --target MorvaneConsole uv_check >/dev/null
tests/record/quality_record.sh write build/console/MorvaneConsole build/tests/uv_check \
  "$meshes" tests/record/quality_record.txt
