#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some
# are missing. Safe to run again.
set -euo pipefail

packages=(build-essential cmake g++ clang libclang-rt-14-dev libgtest-dev googletest
          libsuitesparse-dev locales iproute2
          pkg-config libsdl2-dev libgl-dev
          xvfb xauth libgl1-mesa-dri mesa-utils x11-apps imagemagick xdotool)

sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "${missing[@]}"
fi

# A locale with a decimal comma, so the tests can show that the settings file
# does not depend on the locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $sudo_cmd localedef -i de_DE -c -f UTF-8 de_DE.UTF-8 || true
fi
