#!/usr/bin/env bash
# The quality record: what the console gives on every shared mesh (the top
# level of the mesh folder, edge-cases/ and faults/), with the defaults and
# with -SCALETOFIT 0 -STRETCH FALSE, one row per mesh and mode, as uv_check
# measures the output (-record) at the console's default resolution.
#
#   quality_record.sh check CONSOLE UV_CHECK MESHES RECORD
#       runs the meshes and compares with RECORD: 0 when every row is the
#       same, 1 with a side-by-side view of the rows that changed, 77 when
#       MESHES is missing (the test is skipped).
#   quality_record.sh write CONSOLE UV_CHECK MESHES RECORD
#       runs the meshes, shows what changed and writes RECORD anew
#       (scripts/record.sh builds the programs and calls this).
#
# JOBS console runs go at once (default 4); the bunny alone takes most of
# the time.
set -euo pipefail

resolution=1024 # the console's default RESOLUTION: the gap is in its texels
modes=("default" "iso")
mode_options() {
  case "$1" in
    default) ;;
    iso) echo "-SCALETOFIT 0 -STRETCH FALSE" ;;
  esac
}

# One row: mesh name, mode, the console's exit code and uv_check's figures,
# written to WORK/INDEX.row.
row() {
  local console="$1" checker="$2" meshes="$3" work="$4" index="$5" name="$6" mode="$7"
  local out="$work/$index.obj" status=0 figures
  # shellcheck disable=SC2046 # the options are words
  "$console" "$meshes/$name.obj" "$out" -SILENT TRUE $(mode_options "$mode") \
    >"$out.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    figures="  no output"
  elif ! figures="$("$checker" "$out" -record -resolution "$resolution")"; then
    figures="  output unreadable"
  fi
  printf '%-28s %-8s %4s%s\n' "$name" "$mode" "$status" "$figures" >"$work/$index.row"
  rm -f "$out" "$out.log"
}

# The whole record on stdout: comment lines, the column names, then the rows
# of the top-level meshes, edge-cases/ and faults/, each by name.
record() {
  local console="$1" checker="$2" meshes="$3" work="$4"
  local names=()
  for sub in "" edge-cases/ faults/; do
    for mesh in "$meshes/$sub"*.obj; do
      [ -f "$mesh" ] && names+=("$sub$(basename "$mesh" .obj)")
    done
  done
  [ "${#names[@]}" -gt 0 ] || { echo "no .obj files in $meshes" >&2; return 1; }
  local jobs=() index=0
  for name in "${names[@]}"; do
    for mode in "${modes[@]}"; do
      jobs+=("$((index += 1))" "$name" "$mode")
    done
  done
  printf '%s\n' "${jobs[@]}" |
    xargs -d '\n' -n 3 -P "${JOBS:-4}" "$0" row "$console" "$checker" "$meshes" "$work"
  echo "# What MorvaneConsole gives on the shared meshes, measured by uv_check -record at"
  echo "# RESOLUTION $resolution (gap in texels; ratios, texels and degrees to 4 significant digits)."
  echo "# Modes: default = the defaults; iso = -SCALETOFIT 0 -STRETCH FALSE. exit = the"
  echo "# console's exit code. Written anew by scripts/record.sh; the test quality_record"
  echo "# compares every row with a run of the build under test."
  printf '%-28s %-8s %4s%s\n' mesh mode exit "$("$checker" -record-header)"
  for ((i = 1; i <= index; i++)); do
    cat "$work/$i.row"
  done
}

# The lines of RECORD and NOW that differ, keyed by mesh and mode, side by
# side (the right side without the key: a row's first 38 characters), then
# each changed figure by its column's name. Exit 1 on a change.
compare() {
  local old="$1" new="$2"
  awk -v key_width=38 '
    function key(line,   f) { split(line, f, " "); return f[1] " " f[2] }
    FNR == 1 { file++ }
    /^#/ { next }
    {
      k = key($0)
      if (!(k in seen)) { order[++n] = k; seen[k] = 1 }
      if (file == 1) { old[k] = $0; in_old[k] = 1 } else { now[k] = $0; in_now[k] = 1 }
    }
    END {
      width = 0
      for (k in old) if (length(old[k]) > width) width = length(old[k])
      for (i = 1; i <= n; i++) {
        k = order[i]
        if ((k in in_old) && (k in in_now) && old[k] == now[k]) continue
        if (!changed++) {
          printf "The quality record changed (left: the record, right: this build):\n"
          printf "%-" width "s | %s\n", old["mesh mode"], substr(now["mesh mode"], key_width + 1)
        }
        left = (k in in_old) ? old[k] : substr(now[k], 1, key_width) "(no row)"
        right = (k in in_now) ? substr(now[k], key_width + 1) : "(no row)"
        printf "%-" width "s | %s\n", left, right
      }
      if (!changed) exit 0
      split(old["mesh mode"], names, " ")
      for (i = 1; i <= n; i++) {
        k = order[i]
        if (k == "mesh mode" || !(k in in_old) || !(k in in_now) || old[k] == now[k]) continue
        na = split(old[k], a, " "); nb = split(now[k], b, " ")
        list = ""
        for (c = 3; c <= na || c <= nb; c++)
          if (a[c] != b[c]) list = list sprintf(" %s %s -> %s,", names[c], a[c], b[c])
        printf "  %s:%s\n", k, substr(list, 1, length(list) - 1)
      }
      exit 1
    }' "$old" "$new"
}

command="${1:-}"
case "$command" in
  row)
    shift
    row "$@"
    ;;
  check | write)
    [ $# -eq 5 ] || { echo "usage: $0 check|write CONSOLE UV_CHECK MESHES RECORD" >&2; exit 2; }
    console="$2" checker="$3" meshes="$4" file="$5"
    if [ ! -d "$meshes" ]; then
      echo "no mesh folder $meshes: the quality record is not checked"
      [ "$command" = check ] && exit 77
      exit 1
    fi
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    start=$SECONDS
    record "$console" "$checker" "$meshes" "$work" >"$work/record"
    echo "$(($(grep -vc '^#' "$work/record") - 1)) rows in $((SECONDS - start)) s"
    if [ "$command" = check ]; then
      [ -f "$file" ] || { echo "no record $file: write it with scripts/record.sh" >&2; exit 1; }
      if ! compare "$file" "$work/record"; then
        echo "When the change is intended, write the record anew with scripts/record.sh and"
        echo "say in the commit why the new figures are better."
        exit 1
      fi
    else
      if [ -f "$file" ] && compare "$file" "$work/record"; then echo "no row changed"; fi
      cp "$work/record" "$file"
      echo "wrote $file"
    fi
    ;;
  *)
    echo "usage: $0 check|write CONSOLE UV_CHECK MESHES RECORD" >&2
    exit 2
    ;;
esac
