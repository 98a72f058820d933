#!/bin/sh
# Installs what building (and testing, benchmarking or packaging) needs on Debian 12, then
# builds into build/. As root it installs with apt-get; otherwise it prints the one line to run.
#   setup.sh [--tests | --bench | --package] [--build-dir DIR] [CMAKE OPTIONS...]
#   --package  also builds the Debian package (BUILD_DIR/md5-zolvane_*.deb) with cpack
set -e
cd "$(dirname "$0")/.."
mode=
case $1 in --tests | --bench | --package) mode=$1; shift ;; esac
build=build
if [ "$1" = "--build-dir" ]; then build=$2; shift 2; fi

# The program: the compiler, Qt with its Russian texts and its Wayland platform, liburing, and the
# C library's Russian messages with the ru_RU.UTF-8 locale they need.
program_packages="g++ make cmake qt6-base-dev liburing-dev qt6-translations-l10n qt6-wayland libc-l10n locales"
# The tests use md5sum's peers as oracles and as writers of foreign lists, and check the
# install tree and the package with the desktop's validators, its MIME database and lintian; FUSE file systems
# of their own (fusepy) play disks that fail, hang or lie; Qt's private headers switch
# accessibility on for the screen-reader tests on the offscreen platform; the Adwaita style
# (whose tab bar is taller) shows the pages keeping their buttons whole.
test_packages="libgtest-dev openssl rhash desktop-file-utils shared-mime-info appstream dpkg-dev file lintian python3-fusepy fuse3 qt6-base-private-dev adwaita-qt6"
# The bench adds the multi-core peers (md5deep, its hashdeep; xargs is in findutils) and
# the accessibility bus and a display server for the rows with the bridge on.
bench_packages="openssl rhash md5deep findutils dbus at-spi2-core xvfb"
# cpack -G DEB needs dpkg-shlibdeps (and dpkg-buildflags, for Debian's hardening) and file.
package_packages="dpkg-dev file"

packages=$program_packages
case $mode in
  --tests) packages="$packages $test_packages" ;;
  --bench) packages="$packages $bench_packages" ;;
  --package) packages="$packages $package_packages" ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=""
for p in $packages; do installed "$p" || missing="$missing $p"; done
# The system's messages in Russian need the locale; the tests check Russian formats too
# (decimal comma, day.month.year dates).
locale_missing=
locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$' || locale_missing=1

if [ -n "$missing$locale_missing" ] && [ "$(id -u)" -ne 0 ]; then
  # One line for everything, so that one round as root is enough.
  # Full paths: "su -c" keeps the user's PATH, which has no /usr/sbin. The locale step
  # adds its line to /etc/locale.gen only where it is not there yet, however often it runs.
  line=""
  [ -n "$missing" ] && line="/usr/bin/apt-get update && /usr/bin/apt-get install -y --no-install-recommends$missing"
  if [ -n "$locale_missing" ]; then
    line="${line:+$line && }{ /bin/grep -qx \"ru_RU.UTF-8 UTF-8\" /etc/locale.gen || echo \"ru_RU.UTF-8 UTF-8\" >> /etc/locale.gen; } && /usr/sbin/locale-gen"
  fi
  echo "Missing:${missing}${locale_missing:+ the locale ru_RU.UTF-8}. Install it all, as root, with:"
  if command -v sudo >/dev/null 2>&1; then echo "  sudo sh -c '$line'"; else echo "  su -c '$line'"; fi
  exit 1
fi
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends$missing
fi
if [ -n "$locale_missing" ]; then
  echo "Generating the locale ru_RU.UTF-8"
  grep -qx 'ru_RU.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || echo 'ru_RU.UTF-8 UTF-8' >> /etc/locale.gen
  /usr/sbin/locale-gen
fi

# The tests are built where GoogleTest is installed (always by --tests); without it only
# the program is, so that building it never needs the test framework.
testing=
if [ "$mode" = "--tests" ]; then
  testing=-DBUILD_TESTING=ON
elif ! installed libgtest-dev; then
  testing=-DBUILD_TESTING=OFF
fi

# MD5Z_WERROR=ON in the environment (CI) makes every warning an error.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMD5Z_WERROR="${MD5Z_WERROR:-OFF}" $testing "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"

if [ "$mode" = "--package" ]; then
  (cd "$build" && cpack -G DEB >/dev/null)
  echo "Built the package: $(ls -t "$build"/md5-zolvane_*.deb | head -n 1)"
fi
