#!/usr/bin/env bash
# Digests of what the console writes for every shared mesh (the top level of
# the mesh folder, edge-cases/ and faults/), with the defaults and with
# -UDIMS 4: one line per mesh and mode, "<sha256>  <mesh> <mode>". Work that
# must not change any result compares these lines before and after.
#
#   scripts/digests.sh [CONSOLE]        (default build/console/MorvaneConsole)
#
# MORVANE_MESHES names another folder of meshes (default ../shared/meshes).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
console="${1:-$root/build/console/MorvaneConsole}"
meshes="${MORVANE_MESHES:-$root/../shared/meshes}"
[ -x "$console" ] || { echo "no console program $console" >&2; exit 1; }
[ -d "$meshes" ] || { echo "no mesh folder $meshes" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for mesh in "$meshes"/*.obj "$meshes"/edge-cases/*.obj "$meshes"/faults/*.obj; do
  [ -f "$mesh" ] || continue
  name="${mesh#"$meshes"/}"
  for mode in default udims4; do
    options=()
    [ "$mode" = udims4 ] && options=(-UDIMS 4)
    out="$work/out.obj"
    rm -f "$out"
    status=0
    "$console" "$mesh" "$out" -SILENT TRUE "${options[@]}" >/dev/null 2>&1 || status=$?
    if [ -f "$out" ]; then
      digest="$(sha256sum "$out" | cut -d' ' -f1)"
    else
      digest="no-output-exit-$status"
    fi
    echo "$digest  ${name%.obj} $mode"
  done
done
