#!/bin/sh
# exports_check.sh <program> <platform source dir>
# A program linked for plug-ins (kestrun_program in platform/CMakeLists.txt)
# must define, in its dynamic symbol table, every kestrun_ function that
# k_platform.h and kestrun_plugin.h declare and the table kestrun_buttons,
# all under their C names; the platform's own k_ names stay private.
set -u
program=$1
dir=$2
if ! command -v nm >/dev/null 2>&1; then
  echo "SKIP: nm is not installed"
  exit 77
fi
. "$(cd "$(dirname "$0")" && pwd)/test_folder.sh"
test_folder_enter || exit 1
trap test_folder_leave EXIT
work=$(mktemp -d "$test_folder/kestrun_exports.XXXXXX") || exit 1
nm -D --defined-only "$program" | awk '{ print $NF }' | sort -u > "$work/exported"
# Declarations: a line that starts with a type and names kestrun_...( ; the
# inline helpers of the headers are not exported.
grep -hE '^[A-Za-z_][A-Za-z0-9_:<>]*[ *]+(kestrun_[a-z0-9_]+)\(' \
    "$dir/k_platform.h" "$dir/kestrun_plugin.h" |
  grep -vE '^(inline|typedef|return) ' |
  sed -E 's/^[^(]*[ *](kestrun_[a-z0-9_]+)\(.*/\1/' | sort -u > "$work/declared"
echo kestrun_buttons >> "$work/declared"
declared=$(wc -l < "$work/declared")
if [ "$declared" -lt 100 ]; then
  echo "FAIL: only $declared names found in the headers"
  exit 1
fi
status=0
while read -r name; do
  if ! grep -qx "$name" "$work/exported"; then
    echo "FAIL: $name is not exported by $program"
    status=1
  fi
done < "$work/declared"
if grep -E '^k_' "$work/exported"; then
  echo "FAIL: internal k_ names are exported"
  status=1
fi
if [ "$status" -eq 0 ]; then
  echo "all $declared kestrun_ names are exported"
fi
exit "$status"
