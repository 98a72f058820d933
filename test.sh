#!/bin/sh
# Builds the program and runs every test; exits 0 only when all pass.
set -e
cd "$(dirname "$0")"
./scripts/setup.sh --tests
ctest --test-dir build --output-on-failure -j2
