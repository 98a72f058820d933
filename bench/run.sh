#!/bin/sh
# Builds, then measures in one run:
#  - a 1 GiB file (made in /tmp, kept in the page cache): md5sum, OpenSSL, the MD5
#    engine alone and the window's file digest, with ratios to md5sum;
#  - listing and sorting one folder of 100,000 entries;
#  - folder runs through the window (20,000 small files; a copy of /usr/share/doc)
#    next to md5sum over the same files.
set -e
cd "$(dirname "$0")/.."
./scripts/setup.sh --bench
work=/tmp/md5z-bench
mkdir -p "$work"
file=${1:-$work/1GiB.bin}
[ -f "$file" ] || { echo "Making $file"; head -c 1073741824 /dev/urandom > "$file"; }
if [ ! -d "$work/100k" ]; then
  echo "Making $work/100k"; mkdir -p "$work/100k"; (cd "$work/100k" && seq -f 'file%06g.dat' 1 100000 | xargs touch)
fi
if [ ! -d "$work/20k" ]; then
  echo "Making $work/20k"; mkdir -p "$work/20k"
  (cd "$work/20k" && for d in $(seq 1 20); do mkdir "d$d"; seq -f "d$d/f%04g.txt" 1 1000 | xargs -n 500 sh -c 'for f; do echo "$f" > "$f"; done' _; done)
fi
[ -d "$work/doc" ] || cp -r /usr/share/doc "$work/doc"
export QT_QPA_PLATFORM=offscreen
./build/md5_bench "$file" "${2:-5}" --listing "$work/100k" --folder-run "$work/20k" --folder-run "$work/doc"
