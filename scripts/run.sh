#!/usr/bin/env bash
# The main job from a fresh Debian machine: installs what is missing, builds
# the console program only (the test command builds everything else), and
# unwraps the project's sample mesh into out/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target MorvaneConsole
mkdir -p out
echo "Unwrapping samples/bevel_box.obj into out/bevel_box_uv.obj"
build/console/MorvaneConsole samples/bevel_box.obj out/bevel_box_uv.obj "$@"
