#!/usr/bin/env bash
# Builds Corvane with AddressSanitizer and UBSan (clang, with the fuzz targets) into build-sanitize/
# (or $CORVANE_SANITIZE_BUILD_DIR), runs the whole suite there, then every fuzz target for a smoke
# run of $CORVANE_FUZZ_SMOKE_SECONDS (10) seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${CORVANE_SANITIZE_BUILD_DIR:-build-sanitize}"
# Leak checking is off for the suite: the app deliberately never frees its service singletons and
# retired records (there is no static teardown at exit), and Qt keeps plugin and thread caches to the
# end, so every process would report "leaks" that are by design. The fuzz targets run with it on.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
bash scripts/setup.sh --test
bash scripts/configure-sanitize.sh "$BUILD_DIR"
start=$SECONDS
ninja -C "$BUILD_DIR" ${CORVANE_BUILD_JOBS:+-j "$CORVANE_BUILD_JOBS"}
echo "sanitized build: $((SECONDS - start)) s"
start=$SECONDS
(cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)")
echo "sanitized suite: $((SECONDS - start)) s"
start=$SECONDS
CORVANE_FUZZ_BUILD_DIR="$BUILD_DIR" CORVANE_FUZZ_PARALLEL="$(nproc)" \
  bash scripts/fuzz.sh "${CORVANE_FUZZ_SMOKE_SECONDS:-10}"
echo "fuzz smoke: $((SECONDS - start)) s"
