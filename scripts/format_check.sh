#!/bin/sh
# Checks that every C++ file of the tree is formatted by its .clang-format (installs
# clang-format first if it is missing and this runs as root).
set -e
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends clang-format >/dev/null \
      || { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends clang-format; }
  else
    echo "clang-format is missing: apt-get install clang-format"; exit 1
  fi
fi
files=$(find base bench commands desktop digest fuzz lists runs tests toolkit ui -name '*.cpp' -o -name '*.h')
[ -n "$files" ] || { echo "no source files found"; exit 1; }
# shellcheck disable=SC2086
clang-format --dry-run --Werror $files
echo "clang-format: $(echo "$files" | wc -l) files formatted"
