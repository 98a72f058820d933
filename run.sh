#!/bin/sh
# Builds the program and opens its window, in the folder this was started from.
#   --no-open  builds only
#   --package  builds only, and the Debian package build/md5-zolvane_*.deb
set -e
here=$(pwd)
repo=$(cd "$(dirname "$0")" && pwd)
if [ "$1" = "--no-open" ]; then exec "$repo/scripts/setup.sh"; fi
if [ "$1" = "--package" ]; then exec "$repo/scripts/setup.sh" --package; fi
if [ -z "$DISPLAY" ] && [ -z "$WAYLAND_DISPLAY" ]; then
  echo "No display: DISPLAY and WAYLAND_DISPLAY are not set. Run ./run.sh from a desktop session."
  exit 1
fi
"$repo/scripts/setup.sh"
cd "$here"
exec "$repo/build/MD5_Zolvane"
