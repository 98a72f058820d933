#!/bin/sh
# Installs what building (and, with --tests, testing) needs on Debian 12, then builds
# into build/. As root it installs with apt-get; otherwise it prints the line to run.
#   setup.sh [--tests | --bench] [--build-dir DIR] [CMAKE OPTIONS...]
set -e
cd "$(dirname "$0")/.."
mode=$1
[ $# -gt 0 ] && shift
build=build
if [ "$1" = "--build-dir" ]; then build=$2; shift 2; fi

# The program: the compiler, Qt with its Russian texts and its Wayland platform, and the
# C library's Russian messages with the ru_RU.UTF-8 locale they need.
packages="g++ make cmake qt6-base-dev qt6-translations-l10n qt6-wayland libc-l10n locales"
# The tests use md5sum's peers as oracles and as writers of foreign lists, and check
# the install tree and the package with the desktop's validators (cpack -G DEB needs
# dpkg-shlibdeps and file).
[ "$mode" = "--tests" ] && packages="$packages libgtest-dev openssl rhash desktop-file-utils appstream dpkg-dev file"
# The bench adds the multi-core peers (md5deep, its hashdeep; xargs is in findutils) and
# the accessibility bus and a display server for the rows with the bridge on.
[ "$mode" = "--bench" ] && packages="$packages openssl rhash md5deep findutils dbus at-spi2-core xvfb"

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends$missing
  else
    line="apt-get update && apt-get install -y --no-install-recommends$missing"
    echo "These packages are missing. Install them with:"
    if command -v sudo >/dev/null 2>&1; then echo "  sudo sh -c '$line'"; else echo "  su -c '$line'"; fi
    exit 1
  fi
fi

# The system's messages in Russian need the locale; the tests check Russian formats too
# (decimal comma, day.month.year dates).
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Generating the locale ru_RU.UTF-8"
    grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || echo 'ru_RU.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen
  else
    echo "The locale ru_RU.UTF-8 is missing. Generate it, as root, with:"
    echo "  echo 'ru_RU.UTF-8 UTF-8' >> /etc/locale.gen && locale-gen"
    exit 1
  fi
fi

# MD5Z_WERROR=ON in the environment (CI) makes every warning an error.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMD5Z_WERROR="${MD5Z_WERROR:-OFF}" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
