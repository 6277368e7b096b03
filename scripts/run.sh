#!/usr/bin/env bash
# Sets up the machine, builds Corvane and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# A user's build: a newer compiler's new warning must not stop it (developers and CI keep -Werror).
bash scripts/build.sh -DCORVANE_BUILD_TESTS=OFF -DCORVANE_WERROR=OFF
exec "${CORVANE_BUILD_DIR:-build}/bin/corvane" "$@"
