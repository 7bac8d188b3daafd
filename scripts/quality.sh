#!/usr/bin/env bash
# Unwraps every mesh at the top level of ../shared/meshes with the console
# program and prints one row of UV-quality figures per mesh (from uv_check)
# and a median row:
#   charts, mirrored charts, flipped faces, overlapping island pairs,
#   efficiency, L2 stretch (1.0 = isometric), mean corner-angle error in
#   degrees, seconds and peak memory of the console run.
#
#   scripts/quality.sh [--isometric] [console options ...]
#
# The options go to every console run (-SILENT TRUE is added). --isometric
# prints a second table from runs with -SCALETOFIT 0 -STRETCH FALSE added:
# the defaults trade stretch for packing, so both layouts are worth a look.
# MORVANE_MESHES names another folder of meshes (default ../shared/meshes,
# else the one the build was configured with). Builds build/ when needed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

isometric=0
options=()
for a in "$@"; do
  if [ "$a" = "--isometric" ]; then isometric=1; else options+=("$a"); fi
done
meshes="${MORVANE_MESHES:-$root/../shared/meshes}"
if [ ! -d "$meshes" ] && [ -z "${MORVANE_MESHES:-}" ] && [ -f build/CMakeCache.txt ]; then
  configured="$(sed -n 's/^MORVANE_SHARED_DIR:PATH=//p' build/CMakeCache.txt)"
  [ -n "$configured" ] && meshes="$configured/meshes"
fi
[ -d "$meshes" ] || { echo "no mesh folder $meshes" >&2; exit 1; }

if [ ! -x build/console/MorvaneConsole ] || [ ! -x build/tests/uv_check ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(nproc)" --target MorvaneConsole uv_check >/dev/null
fi
console="$root/build/console/MorvaneConsole"
checker="$root/build/tests/uv_check"

# The texture resolution of the runs sets the gap the checker measures in.
resolution=1024
for ((i = 0; i < ${#options[@]}; i++)); do
  if [ "${options[$i],,}" = "-resolution" ] && [ $((i + 1)) -lt ${#options[@]} ]; then
    resolution="${options[$((i + 1))]}"
  fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

have_time=0
[ -x /usr/bin/time ] && have_time=1

table() {
  local title="$1"
  shift
  local rows="$work/rows"
  : >"$rows"
  echo "$title"
  printf '%-26s %7s %8s %7s %8s %10s %7s %7s %8s %8s\n' mesh charts mirrored flipped overlaps \
    efficiency L2 angle seconds peakMB
  local found=0
  for mesh in "$meshes"/*.obj; do
    [ -f "$mesh" ] || continue
    found=1
    local name out stats status seconds peak figures
    name="$(basename "$mesh" .obj)"
    out="$work/$name.obj"
    rm -f "$out"
    status=0
    if [ "$have_time" -eq 1 ]; then
      /usr/bin/time -o "$work/time" -f '%e %M' "$console" "$mesh" "$out" -SILENT TRUE "$@" \
        >"$work/log" 2>&1 || status=$?
      read -r seconds peak <"$work/time" || true
      seconds="${seconds##* }"
      peak="$(awk -v k="${peak:-0}" 'BEGIN { printf "%.1f", k / 1024 }')"
    else
      local start end
      start="$(date +%s.%N)"
      "$console" "$mesh" "$out" -SILENT TRUE "$@" >"$work/log" 2>&1 || status=$?
      end="$(date +%s.%N)"
      seconds="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')"
      peak="-"
    fi
    if [ "$status" -ne 0 ] || [ ! -f "$out" ]; then
      printf '%-26s failed (exit %s)\n' "$name" "$status"
      continue
    fi
    figures="$("$checker" "$out" -row -resolution "$resolution")"
    printf '%-26s %7s %8s %7s %8s %10s %7s %7s %8s %8s\n' "$name" $figures "$seconds" "$peak"
    echo "$figures $seconds $peak" >>"$rows"
  done
  [ "$found" -eq 1 ] || { echo "no .obj files in $meshes" >&2; return 1; }
  # Median of every column over the meshes that went through.
  if [ -s "$rows" ]; then
    local medians=()
    for col in 1 2 3 4 5 6 7 8 9; do
      medians+=("$(awk -v c="$col" '{ print $c }' "$rows" | sort -g | awk '
        { v[NR] = $1 }
        END { if (NR == 0) { print "-"; exit }
              if (v[1] == "-") { print "-"; exit }
              m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              print m }')")
    done
    printf '%-26s %7s %8s %7s %8s %10s %7s %7s %8s %8s\n' median "${medians[@]}"
  fi
}

table "Defaults ${options[*]:-}" "${options[@]}"
if [ "$isometric" -eq 1 ]; then
  echo
  table "Isometric: -SCALETOFIT 0 -STRETCH FALSE ${options[*]:-}" "${options[@]}" \
    -SCALETOFIT 0 -STRETCH FALSE
fi
