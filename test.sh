#!/bin/sh
# Builds the program and runs every test; exits 0 only when all pass. Its last line says
# how many tests were skipped and why.
#   --sanitize  the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer
#               (in build-sanitize/); any report fails its test.
set -e
cd "$(dirname "$0")"
build=build
if [ "$1" = "--sanitize" ]; then
  build=build-sanitize
  ./scripts/setup.sh --tests --build-dir build-sanitize -DMD5Z_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  ./scripts/setup.sh --tests
fi
rc=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || rc=$?
# The skipped tests by their reasons: the line after GoogleTest's "file:line: Skipped".
awk '/^[^ ].*:[0-9]+: Skipped$/ { getline reason; n[reason]++; total++ }
  END {
    line = (total + 0) " skipped"
    sep = ": "
    for (r in n) { line = line sep r " (" n[r] ")"; sep = "; " }
    print line
  }' "$build/Testing/Temporary/LastTest.log" 2>/dev/null || echo "skipped: unknown (no ctest log)"
exit "$rc"
