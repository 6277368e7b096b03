#!/usr/bin/env bash
# Sets up the machine and runs the whole test suite.
#   scripts/test.sh           the suite under AddressSanitizer and UBSan (clang, build-sanitize/), then
#                             a 20 s smoke run of every fuzz target: one build serves both
#   scripts/test.sh --plain   the suite in the ordinary build (g++, build/)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--plain" ]; then
  bash scripts/setup.sh --test
  CORVANE_BUILD_DIR="${CORVANE_BUILD_DIR:-build}" bash scripts/build.sh -DCORVANE_BUILD_TESTS=ON
  (cd "${CORVANE_BUILD_DIR:-build}" && ctest --output-on-failure -j "$(nproc)")
else
  CORVANE_FUZZ_SMOKE_SECONDS="${CORVANE_FUZZ_SMOKE_SECONDS:-20}" bash scripts/sanitize.sh
fi
