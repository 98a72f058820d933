#!/bin/sh
# Builds, makes the test data in /tmp/md5z-bench (once), then measures in one run, each
# row interleaved over ROUNDS rounds (default 5) with medians:
#  - each form of the lane engine alone at 1, 4, 8, 16 and 32 busy lanes;
#  - one 1 GiB file through the window; the engine alone;
#  - folder runs and checks through the window over 20,000 x 4 KiB, 200,000 files of
#    0-100 bytes, 2,000 x 1 MiB and a copy of /usr/share, next to md5sum and rhash
#    (one process through xargs; md5sum -c and rhash -c --md5 on the same list), the
#    multi-core peers (md5deep -j<cores>; md5sum as one process a core through
#    xargs -P, for the check over the list cut in as many pieces) and the floors (the
#    same files opened and read to the end by a thread a core, no digest: threads
#    sharing the process's table of descriptors, each with a table of its own, each with
#    an io_uring opening into its registered slots, each with an io_uring opening into
#    the shared table), a column each and the fastest named;
#  - the same over 20,000 x 4 KiB and the /usr/share copy with every file's pages
#    evicted before each round (cold), the floors with one reader too, and the cold
#    floors alone over 2,000 x 1 MiB;
#  - a list of 1,000,000 missing entries and a list of one 600 MB line, next to md5sum -c;
#  - 1 GB of text that is no list and the 1 GiB random file picked as the list, each in a
#    process of its own under /usr/bin/time -v: time next to md5sum -c, peak memory, what
#    is held after the box;
#  - peak memory of a folder run over 200,000 files and of a check of their list;
#  - listing and sorting one folder of 100,000 entries;
#  - each floor of the small-file trees at 1, 2, 4, 8 and all cores' threads;
#  - folder runs over 15 files of 1 GiB (sparse) and 15 of 300 MB (random), cached, next
#    to one md5sum a file as many at once as there are cores, md5deep -j<cores> and the
#    floors (a thread a file);
#  - unless MD5Z_BRIDGE=0, the warm trees and the million-entry list again with the
#    accessibility bridge on, as for a screen-reader user: the window on an X server of
#    its own (Xvfb), an AT-SPI bus (dbus-run-session, at-spi2-core's bus launcher) and
#    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
# Takes about 25 minutes with 5 rounds (MD5Z_BRIDGE=0: about 17).
set -e
cd "$(dirname "$0")/.."
./scripts/setup.sh --bench
rounds=${1:-5}
work=/tmp/md5z-bench
mkdir -p "$work"
bench=./build/md5_bench
export QT_QPA_PLATFORM=offscreen
make_tree() { # folder, folders, files per folder, least and most bytes
  [ -d "$1" ] && return
  echo "Making $1"
  rm -rf "$1.part"
  $bench --make-tree "$1.part:$2:$3:$4:$5"
  mv "$1.part" "$1"
}
[ -f "$work/1GiB.bin" ] || head -c 1073741824 /dev/urandom > "$work/1GiB.bin"
make_tree "$work/20k-4KiB" 20 1000 4096 4096
make_tree "$work/200k-tiny" 200 1000 0 100
make_tree "$work/2k-1MiB" 20 100 1048576 1048576
make_tree "$work/100k-flat" 1 100000 0 0
if [ ! -d "$work/15-1GiB-sparse" ]; then
  mkdir -p "$work/15-1GiB-sparse.part"
  for i in $(seq -w 1 15); do truncate -s 1G "$work/15-1GiB-sparse.part/f$i.bin"; done
  mv "$work/15-1GiB-sparse.part" "$work/15-1GiB-sparse"
fi
if [ ! -d "$work/15-300MB" ]; then
  echo "Making $work/15-300MB"
  mkdir -p "$work/15-300MB.part"
  for i in $(seq -w 1 15); do head -c 300000000 /dev/urandom > "$work/15-300MB.part/f$i.bin"; done
  mv "$work/15-300MB.part" "$work/15-300MB"
fi
[ -d "$work/usr-share" ] || { echo "Copying /usr/share"; cp -a /usr/share "$work/usr-share.part" 2>/dev/null || true; mv "$work/usr-share.part" "$work/usr-share"; }
if [ ! -f "$work/million/million.md5" ]; then
  mkdir -p "$work/million"
  seq -f '0cc175b9c0f1b6a831c399e269772661 *missing/file%07g.txt' 1 1000000 > "$work/million/million.md5"
fi
if [ ! -f "$work/oneline/oneline.md5" ]; then
  mkdir -p "$work/oneline"
  { printf '0cc175b9c0f1b6a831c399e269772661 *'; head -c 600000000 /dev/zero | tr '\0' n; } > "$work/oneline/oneline.md5"
fi
$bench --lane-forms "$rounds"
$bench --rounds "$rounds" --file "$work/1GiB.bin" \
  --tree "$work/20k-4KiB" --tree "$work/200k-tiny" --tree "$work/2k-1MiB" --tree "$work/usr-share" \
  --cold-tree "$work/20k-4KiB" --cold-tree "$work/usr-share" --cold-floors "$work/2k-1MiB" \
  --listing "$work/100k-flat/d1" \
  --floor-threads "$work/20k-4KiB" --floor-threads "$work/200k-tiny" \
  --large-files "$work/15-1GiB-sparse" --large-files "$work/15-300MB"
$bench --check-list "$work/million/million.md5"
$bench --check-list "$work/oneline/oneline.md5"
if [ ! -f "$work/garbage/garbage.txt" ]; then
  mkdir -p "$work/garbage"
  head -c 805306368 /dev/urandom | base64 -w 40 > "$work/garbage/garbage.txt.part"
  mv "$work/garbage/garbage.txt.part" "$work/garbage/garbage.txt"
fi
for list in "$work/garbage/garbage.txt" "$work/1GiB.bin"; do
  if [ -x /usr/bin/time ]; then # GNU time (package time); the row gives the peak too
    /usr/bin/time -v $bench --not-a-list "$list" 2>&1 | grep -E '^not a list|Maximum resident|Elapsed'
  else
    $bench --not-a-list "$list"
  fi
done
$bench --memory-folder "$work/200k-tiny"
$bench --memory-check "$work/200k-tiny/Info_md5.txt"
if [ "${MD5Z_BRIDGE:-1}" != 0 ]; then
  display=:$((90 + $$ % 100))
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null' EXIT
  sleep 1
  DISPLAY=$display QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 dbus-run-session -- sh -c '
    /usr/libexec/at-spi-bus-launcher --launch-immediately &
    launcher=$!
    sleep 1
    "$@"
    kill $launcher' sh $bench --tag "bridge on" --rounds "$rounds" \
    --tree "$work/20k-4KiB" --tree "$work/200k-tiny" --tree "$work/2k-1MiB" --tree "$work/usr-share" \
    --check-list "$work/million/million.md5" 2>&1 | grep -v '^dbus-daemon\|^SpiRegistry'
fi
