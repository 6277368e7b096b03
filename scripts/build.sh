#!/usr/bin/env bash
# Configures and builds Corvane into build/ (or $CORVANE_BUILD_DIR), as $CORVANE_BUILD_TYPE
# (RelWithDebInfo unless set), with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${CORVANE_BUILD_DIR:-build}"
BUILD_TYPE="${CORVANE_BUILD_TYPE:-RelWithDebInfo}"
# Warnings fail a developer's build here, as they fail CI's.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DCORVANE_WERROR=ON "$@" >/dev/null
ninja -C "$BUILD_DIR"
