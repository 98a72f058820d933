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
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
echo "clang-format: $(git ls-files '*.cpp' '*.h' | wc -l) files formatted"
