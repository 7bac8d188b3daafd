#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some
# are missing. Safe to run again.
set -euo pipefail

packages=(build-essential cmake g++ clang libclang-rt-14-dev libgtest-dev googletest
          libsuitesparse-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "${missing[@]}"
fi
