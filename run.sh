#!/bin/sh
# Builds the program and opens its window.
set -e
cd "$(dirname "$0")"
if [ -z "$DISPLAY" ] && [ -z "$WAYLAND_DISPLAY" ]; then
  echo "No display: DISPLAY and WAYLAND_DISPLAY are not set. Run ./run.sh from a desktop session."
  exit 1
fi
./scripts/setup.sh
exec ./build/MD5_Zolvane
