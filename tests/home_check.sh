#!/bin/sh
# The suite's first and last test: nothing in the account's real home (from the password
# database, whatever HOME says) is made or changed while the tests run, outside the
# project's own folders.
#   home_check.sh STAMP SOURCE_DIR BUILD_DIR before|after
set -eu
stamp=$1 source=$2 build=$3
home=$(getent passwd "$(id -u)" | cut -d: -f6)
[ -d "$home" ] || { echo "no home folder for uid $(id -u): nothing to look at"; exit 0; }
if [ "$4" = before ]; then
  : >"$stamp"
  echo "the home $home as it is now: $stamp"
  exit 0
fi
[ -f "$stamp" ] || { echo "no stamp $stamp: Home.BeforeTheTests did not run"; exit 1; }
# The stamp's folder is in the build tree, which is pruned with the project's folders.
changed=$(find "$home" -xdev \( -path "$source" -o -path "$build" \) -prune -o -newer "$stamp" -print 2>/dev/null |
  grep -v -x -F "$home" | head -n 20 || true)
if [ -n "$changed" ]; then
  echo "made or changed in $home while the tests ran:"
  echo "$changed"
  exit 1
fi
echo "nothing in $home made or changed by the tests"
