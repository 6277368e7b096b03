#!/usr/bin/env bash
# Sets up the machine, builds Corvane and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh -DCORVANE_BUILD_TESTS=OFF
exec "${CORVANE_BUILD_DIR:-build}/bin/corvane" "$@"
