#!/usr/bin/env bash
# The interactive program from a fresh Debian machine: installs what is
# missing, builds, and starts Morvane2 in the current directory, where it
# keeps uv_config.cfg, uv_translation_file.txt and its logs.
set -euo pipefail
here="$(pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target Morvane2
cd "$here"
exec "$root/build/app/Morvane2"
