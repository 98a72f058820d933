#!/bin/sh
# Builds the program and runs every test; exits 0 only when all pass.
#   --sanitize  the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer
#               (in build-sanitize/); any report fails its test.
set -e
cd "$(dirname "$0")"
if [ "$1" = "--sanitize" ]; then
  ./scripts/setup.sh --tests --build-dir build-sanitize -DMD5Z_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)"
else
  ./scripts/setup.sh --tests
  ctest --test-dir build --output-on-failure -j"$(nproc)"
fi
