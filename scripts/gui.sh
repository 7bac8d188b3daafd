#!/usr/bin/env bash
# The interactive program from a fresh Debian machine: installs what is
# missing (the file dialog and link programs too), builds, and starts
# Morvane2 in the current directory, where it keeps uv_config.cfg,
# uv_translation_file.txt and its logs.
set -euo pipefail
here="$(pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/setup.sh
# The file dialog (LOAD, SAVE) and the link VELMARK opens are programs of
# the desktop; a bare machine has neither.
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
desktop=()
command -v zenity >/dev/null 2>&1 || command -v kdialog >/dev/null 2>&1 || desktop+=(zenity)
command -v xdg-open >/dev/null 2>&1 || desktop+=(xdg-utils)
if [ ${#desktop[@]} -gt 0 ]; then
  echo "Installing: ${desktop[*]}"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "${desktop[@]}"
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target Morvane2
cd "$here"
exec "$root/build/app/Morvane2"
