#!/usr/bin/env bash
# Sets up the machine, builds Corvane with its tests and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test
CORVANE_BUILD_DIR="${CORVANE_BUILD_DIR:-build}" bash scripts/build.sh -DCORVANE_BUILD_TESTS=ON
(cd "${CORVANE_BUILD_DIR:-build}" && ctest --output-on-failure -j "$(nproc)")
