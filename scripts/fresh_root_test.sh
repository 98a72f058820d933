#!/bin/sh
# Runs README's commands as written on fresh minimal Debian 12 roots: as root (./run.sh
# --no-open first, the Install lines, ./test.sh, the uninstall lines: nothing left under
# ~/.local), the first round as an ordinary user (one printed install line each, typed as
# printed through su -c with root's password on a terminal, the locale's line typed twice;
# ./test.sh leaves nothing in the home), and the package alone in a third root (xdg-mime
# opens lists with it, folders as before; started from its menu entry for a list under
# Xvfb), then there the printed sudo line of a user of the sudo group. Says so and stops
# where it cannot run.
#   fresh_root_test.sh [OUT_DIR]   logs, the package and the screenshot (build/fresh-root)
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$repo/build/fresh-root}
cache=${MD5Z_FRESH_ROOT_CACHE:-/var/cache/md5z-fresh-root}
path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
skip() {
  echo "fresh_root_test: not run: $*"
  exit 0
}
fail() {
  echo "fresh_root_test: FAILED: $*"
  exit 1
}

[ "$(id -u)" -eq 0 ] || skip "it needs root (debootstrap, chroot, mounts)"
unshare --mount --propagation private true 2>/dev/null || skip "no mount namespaces here (unshare --mount)"
mkdir -p "$out" "$cache/archives/partial"
out=$(cd "$out" && pwd)

# The tools of this script, on the machine that runs it (none of them goes into a root).
tools="debootstrap xvfb xauth xdotool x11-utils imagemagick"
missing=""
for p in $tools; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing; } \
    >"$out/tools.log" 2>&1 || skip "cannot install$missing (no network?), see $out/tools.log"
fi

# The pristine root, made once and kept as a tarball.
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
mirror=${mirror:-http://deb.debian.org/debian}
# Every root installs from the mirror.
/usr/lib/apt/apt-helper download-file "$mirror/dists/bookworm/Release" "$out/Release" >"$out/mirror.log" 2>&1 ||
  skip "the mirror $mirror cannot be reached, see $out/mirror.log"
tarball=$cache/bookworm-minbase.tar.gz
if [ ! -f "$tarball" ]; then
  echo "Making the pristine root (debootstrap --variant=minbase bookworm $mirror)"
  tmp=$(mktemp -d /var/tmp/md5z-debootstrap.XXXXXX)
  chmod 755 "$tmp"
  if ! debootstrap --variant=minbase bookworm "$tmp" "$mirror" >"$out/debootstrap.log" 2>&1; then
    rm -rf "$tmp"
    skip "debootstrap failed (no network?), see $out/debootstrap.log"
  fi
  tar -C "$tmp" --numeric-owner -czf "$tarball.part" . && mv "$tarball.part" "$tarball"
  rm -rf "$tmp"
fi

roots=""
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  for r in $roots; do
    # Every mount lives in a namespace of its own; never delete a root that still has one.
    if grep -q " $r/" /proc/mounts; then echo "fresh_root_test: $r still has mounts, left in place"; else rm -rf "$r"; fi
  done
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

new_root() { # prints the folder of a new copy of the pristine root
  r=$(mktemp -d /var/tmp/md5z-fresh-root.XXXXXX)
  tar -C "$r" --numeric-owner -xzf "$tarball"
  chmod 755 "$r" # as / is: mktemp makes it 0700, which would shut ordinary users out
  cp /etc/resolv.conf "$r/etc/resolv.conf"
  echo "$r"
}
copy_project() { # ROOT FOLDER: the project's files as they are in the working tree
  mkdir -p "$1$2"
  (cd "$repo" && git ls-files -z --cached --others --exclude-standard | xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh | tar --null -T - -cf -) | tar -C "$1$2" -xf -
}
# The project's folder in a root is ~/checkout, a name without the program's: a search for
# the program's processes on the machine that runs this (pkill -f MD5_Zolvane) never finds
# the roots' builds and tests.
in_root() { # ROOT USER COMMAND: runs COMMAND with bash in ROOT's project folder as USER
  if [ "$2" = root ]; then
    home=/root user=
  else
    home=/home/$2 user=--userspec=$(chroot "$1" id -u "$2"):$(chroot "$1" id -g "$2")
  fi
  unshare --mount --propagation private sh -c '
    set -e
    r=$1
    mount -t proc proc "$r/proc"
    mount --rbind /sys "$r/sys"
    mount --rbind /dev "$r/dev"
    mount --bind "$2" "$r/var/cache/apt/archives"
    if [ -d /tmp/.X11-unix ] && [ -n "${MD5Z_X11:-}" ]; then mount --bind /tmp/.X11-unix "$r/tmp/.X11-unix"; fi
    exec chroot $3 "$r" env -i HOME="$4" PATH="$5" TERM=dumb ${MD5Z_X11:+DISPLAY=$MD5Z_X11} \
      bash -c "cd \"\$HOME/checkout\" 2>/dev/null || cd; $6"
  ' sh "$1" "$cache/archives" "$user" "$home" "$path" "$3"
}
installed_list() { chroot "$1" dpkg-query -W -f='${db:Status-Status} ${Package}\n' | sed -n 's/^installed //p' | sort; }
packages() { installed_list "$1" | wc -l; }
# The sh blocks of README's Install section, one line each: the first block installs,
# the second uninstalls.
readme_block() {
  awk -v want="$1" '/^## /{inside = ($0 == "## Install")} inside && /^```/{n += (fence = !fence)} \
    inside && fence && !/^```/ && n == want' "$repo/README.md"
}
typed() { # ROOT USER LOG LINE PASSWORD: LINE typed in USER's shell on a terminal (script's
  # pty), and PASSWORD typed there when su or sudo has asked for it
  printf '%s\n' "$4" >"$1/tmp/typed-line"
  chmod 644 "$1/tmp/typed-line"
  fifo=$out/typed.fifo
  rm -f "$fifo"
  mkfifo "$fifo"
  in_root "$1" "$2" 'exec script -qefc "$(cat /tmp/typed-line)" /dev/null' <"$fifo" >>"$out/$3" 2>&1 &
  typist=$!
  exec 3>"$fifo"
  sleep 3 # the prompt turns echo off and flushes what was typed before it
  printf '%s\n' "$5" >&3
  typed_rc=0
  wait "$typist" || typed_rc=$?
  exec 3>&-
  rm -f "$fifo" "$1/tmp/typed-line"
  return "$typed_rc"
}
step() { # ROOT USER LOG COMMAND [PASSWORD]: runs and times one command, with the packages it
  # installed; with PASSWORD, typed as USER on a terminal (see typed)
  installed_list "$1" >"$out/before.txt"
  start=$(date +%s)
  rc=0
  if [ $# -ge 5 ]; then
    typed "$1" "$2" "$3" "$4" "$5" || rc=$?
  else
    yes | in_root "$1" "$2" "$4" >>"$out/$3" 2>&1 || rc=$?
  fi
  installed_list "$1" >"$out/after.txt"
  before=$(wc -l <"$out/before.txt")
  after=$(wc -l <"$out/after.txt")
  # What the step installed, by name, in packages.txt.
  { echo "$2: $4"; comm -13 "$out/before.txt" "$out/after.txt" | sed 's/^/  + /'; } >>"$out/packages.txt"
  printf '  %-62s %4ss  %+5d packages  exit %s\n' "$2: $4" $(($(date +%s) - start)) $((after - before)) "$rc" |
    tee -a "$out/summary.txt"
  return "$rc"
}
began=$(date +%s)
: >"$out/summary.txt"
: >"$out/packages.txt"
for log in root user user-round package program xvfb sudo; do : >"$out/$log.log"; done

echo "Root 1: README's commands as root" | tee -a "$out/summary.txt"
r=$(new_root)
roots="$roots $r"
copy_project "$r" /root/checkout
echo "  pristine root: $(packages "$r") packages" | tee -a "$out/summary.txt"
step "$r" root root.log "./run.sh --no-open" || fail "./run.sh --no-open as root, see $out/root.log"
local_before=$(cd "$r/root" && find .local 2>/dev/null | sort)
readme_block 1 >"$out/install-lines.txt"
while IFS= read -r line; do
  step "$r" root root.log "$line" || fail "README's line '$line' as root, see $out/root.log"
done <"$out/install-lines.txt"
[ -x "$r/root/.local/bin/MD5_Zolvane" ] || fail "nothing installed in ~/.local"
chroot "$r" dpkg-query -W md5-zolvane >/dev/null || fail "the package is not installed"
cp "$r"/root/checkout/build/md5-zolvane_*.deb "$out/"
step "$r" root root.log "./test.sh" || fail "./test.sh as root, see $out/root.log"
# The package made on the fresh machine, checked with the lintian that ./test.sh installed.
step "$r" root root.log "lintian --fail-on error,warning build/md5-zolvane_*.deb" || fail "lintian, see $out/root.log"
readme_block 2 >"$out/uninstall-lines.txt"
while IFS= read -r line; do
  step "$r" root root.log "$line" || fail "README's line '$line' as root, see $out/root.log"
done <"$out/uninstall-lines.txt"
left=$(cd "$r" && find root/.local usr -name '*MD5_Zolvane*' -o -name '*ru.zolvane.MD5Zolvane*' -o -name 'md5-zolvane' 2>/dev/null | head -n 5)
[ -z "$left" ] || fail "left after uninstalling: $left"
local_after=$(cd "$r/root" && find .local 2>/dev/null | sort)
made=$(printf '%s\n' "$local_after" | grep -v -x -F "$local_before" | head -n 5 || true)
[ -z "$made" ] || fail "left under ~/.local after the uninstall lines: $made"
echo "  ~/.local after the uninstall lines: as before the install ($(printf '%s' "$local_after" | grep -c . || true) entries)" |
  tee -a "$out/summary.txt"

echo "Root 2: the first round as an ordinary user (useradd)" | tee -a "$out/summary.txt"
r=$(new_root)
roots="$roots $r"
# An account as useradd makes it, its home closed to others; root has a password, which
# the user types when su asks.
root_password=fresh-root-password
echo "root:$root_password" | chroot "$r" chpasswd
chroot "$r" useradd --create-home --shell /bin/bash dev
chmod 700 "$r/home/dev"
copy_project "$r" /home/dev/checkout
chroot "$r" chown -R dev:dev /home/dev/checkout
home_listing() { (cd "$r/home/dev" && find . -path ./checkout -prune -o -print | sort); }
# Each command's first round prints one line to run as root, which the user types as
# printed in a terminal, with root's password; after it the second round runs through
# with nothing more to install.
for command in "./run.sh --no-open" "./run.sh --package" "./test.sh"; do
  [ "$command" = ./test.sh ] && home_before=$(home_listing)
  : >"$out/user-round.log"
  if step "$r" dev user-round.log "$command"; then fail "$command as a user installed nothing and asked for nothing"; fi
  cat "$out/user-round.log" >>"$out/user.log"
  lines=$(grep -c "^  \(su -c\|sudo sh -c\) '" "$out/user-round.log" || true)
  [ "$lines" = 1 ] || fail "$command as a user printed $lines install lines, see $out/user.log"
  printed=$(sed -n "s/^  \(su -c '.*'\)\$/\1/p" "$out/user-round.log")
  [ -n "$printed" ] || fail "$command as a user printed no su -c line, see $out/user.log"
  echo "    printed: $printed" | cut -c1-160 | tee -a "$out/summary.txt"
  step "$r" dev user.log "$printed" "$root_password" || fail "the printed line, typed as the user, failed, see $out/user.log"
  if grep -q "locale.gen" "$out/user-round.log"; then
    # Typed once more, it goes through again and leaves /etc/locale.gen as it was.
    locale_gen=$(md5sum <"$r/etc/locale.gen")
    step "$r" dev user.log "$printed" "$root_password" || fail "the printed line, typed a second time, failed, see $out/user.log"
    [ "$(md5sum <"$r/etc/locale.gen")" = "$locale_gen" ] || fail "a second run of the printed line changed /etc/locale.gen"
    echo "    typed a second time: went through, /etc/locale.gen unchanged ($(grep -c '^ru_RU.UTF-8 UTF-8$' "$r/etc/locale.gen") ru_RU.UTF-8 line)" |
      tee -a "$out/summary.txt"
  fi
  : >"$out/user-round.log"
  rc=0
  step "$r" dev user-round.log "$command" || rc=$?
  cat "$out/user-round.log" >>"$out/user.log"
  if grep -q "as root, with:" "$out/user-round.log"; then fail "$command asked a second time, see $out/user.log"; fi
  [ "$rc" = 0 ] || fail "$command as a user, second round, see $out/user.log"
done
made=$(home_listing | grep -v -x -F "$home_before" | head -n 5 || true)
[ -z "$made" ] || fail "./test.sh left in the user's home: $made"
echo "  the user's home after ./test.sh: nothing new" | tee -a "$out/summary.txt"

echo "Root 3: only the package, started from its menu entry" | tee -a "$out/summary.txt"
r=$(new_root)
roots="$roots $r"
deb=$(ls -t "$out"/md5-zolvane_*.deb | head -n 1)
mkdir -p "$r/root/checkout"
cp "$deb" "$r/root/checkout/"
step "$r" root package.log "apt-get update -q" || fail "apt-get update, see $out/package.log"
# The desktop's type and entry tools, as a desktop has them, and xdg-mime as it works on
# GNOME (types through gio, from the MIME database; with no desktop named it asks file(1),
# which knows no list type); which program opens a folder before the package is there.
step "$r" root package.log "apt-get install -y -q --no-install-recommends xdg-utils shared-mime-info desktop-file-utils libglib2.0-bin" ||
  fail "the desktop's tools, see $out/package.log"
xdg_mime="XDG_CURRENT_DESKTOP=GNOME xdg-mime"
folder_default=$(in_root "$r" root "$xdg_mime query default inode/directory" 2>>"$out/package.log" || true)
step "$r" root package.log "apt install ./$(basename "$deb")" || fail "apt install, see $out/package.log"
in_root "$r" root "desktop-file-validate /usr/share/applications/ru.zolvane.MD5Zolvane.desktop" >>"$out/package.log" 2>&1 ||
  fail "desktop-file-validate, see $out/package.log"
in_root "$r" root "cd /root && printf abc >abc && md5sum abc >abc.md5" || fail "cannot write a list in the root"
list_type=$(in_root "$r" root "$xdg_mime query filetype /root/abc.md5" 2>>"$out/package.log" || true)
list_default=$(in_root "$r" root "$xdg_mime query default ${list_type:-text/x-md5sum}" 2>>"$out/package.log" || true)
folder_after=$(in_root "$r" root "$xdg_mime query default inode/directory" 2>>"$out/package.log" || true)
echo "  xdg-mime: abc.md5 is ${list_type:-nothing}, opened by ${list_default:-nothing}; a folder by '${folder_after}' (before: '${folder_default}')" |
  tee -a "$out/summary.txt"
[ "$list_type" = text/x-md5sum ] || fail "xdg-mime takes a .md5 file for '$list_type'"
[ "$list_default" = ru.zolvane.MD5Zolvane.desktop ] || fail "xdg-mime opens a .md5 file with '$list_default'"
[ "$folder_after" = "$folder_default" ] || fail "the package changed what opens folders: '$folder_default' to '$folder_after'"
exec_line=$(sed -n 's/^Exec=//p' "$r/usr/share/applications/ru.zolvane.MD5Zolvane.desktop")
[ -n "$exec_line" ] || fail "the menu entry has no Exec line"
# As a file manager starts it for the list: the path in place of %f.
exec_line=$(echo "$exec_line" | sed 's|%f|/root/abc.md5|')
n=90
while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
display=:$n
mkdir -p "$r/tmp/.X11-unix"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb=$!
sleep 2
MD5Z_X11=$display in_root "$r" root "exec $exec_line" >"$out/program.log" 2>&1 &
program=$!
window=$(DISPLAY=$display timeout 60 xdotool search --sync --onlyvisible --name "MD5 - Zolvane" 2>/dev/null || true)
window=$(echo "$window" | head -n 1)
if [ -z "$window" ]; then
  pkill -P "$program" 2>/dev/null || true
  fail "no window appeared, see $out/program.log"
fi
sleep 2
DISPLAY=$display xwininfo -id "$window" | sed -n 's/^xwininfo: Window id: /  window: /p; s/^ *\(Width\|Height\): /  \1: /p' |
  tee -a "$out/summary.txt"
DISPLAY=$display import -window root "$out/window.png"
echo "  screenshot: $out/window.png" | tee -a "$out/summary.txt"
# The program runs as the child of the background shell that started it.
pkill -P "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
kill "$xvfb" 2>/dev/null || true
xvfb=""

# The same root with sudo and an ordinary user of the sudo group: the first round prints
# a sudo line, typed as printed with the user's password; the second runs through.
echo "  sudo, as an ordinary user of the sudo group" | tee -a "$out/summary.txt"
step "$r" root package.log "apt-get install -y -q --no-install-recommends sudo" || fail "cannot install sudo, see $out/package.log"
chroot "$r" useradd --create-home --shell /bin/bash --groups sudo admin
echo "admin:admin-password" | chroot "$r" chpasswd
chmod 700 "$r/home/admin"
copy_project "$r" /home/admin/checkout
chroot "$r" chown -R admin:admin /home/admin/checkout
: >"$out/user-round.log"
if step "$r" admin user-round.log "./run.sh --no-open"; then fail "./run.sh --no-open with sudo asked for nothing"; fi
cat "$out/user-round.log" >>"$out/sudo.log"
printed=$(sed -n "s/^  \(sudo sh -c '.*'\)\$/\1/p" "$out/user-round.log")
[ -n "$printed" ] || fail "./run.sh --no-open printed no sudo line, see $out/sudo.log"
echo "    printed: $printed" | cut -c1-160 | tee -a "$out/summary.txt"
step "$r" admin sudo.log "$printed" admin-password || fail "the printed sudo line, typed as the user, failed, see $out/sudo.log"
: >"$out/user-round.log"
step "$r" admin user-round.log "./run.sh --no-open" || { cat "$out/user-round.log" >>"$out/sudo.log"; fail "./run.sh --no-open after the sudo line, see $out/sudo.log"; }
cat "$out/user-round.log" >>"$out/sudo.log"
echo "  all three roots: $(($(date +%s) - began))s" | tee -a "$out/summary.txt"
echo "fresh_root_test: passed (summary in $out/summary.txt)"
