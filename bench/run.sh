#!/bin/sh
# Builds, makes a 1 GiB test file in /tmp (kept in the page cache) and compares the
# engine and the window's file digest with md5sum and OpenSSL in one run.
set -e
cd "$(dirname "$0")/.."
./scripts/setup.sh --bench
file=${1:-/tmp/md5z-bench-1GiB.bin}
if [ ! -f "$file" ]; then
  echo "Making $file"
  head -c 1073741824 /dev/urandom > "$file"
fi
./build/md5_bench "$file" "${2:-5}"
