#!/usr/bin/env bash
# Fails when a C++ source under src, tools or tests differs from what .clang-format gives.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' 'tests/*.cpp' 'tests/*.h' |
  xargs -0 clang-format --dry-run --Werror
echo "clang-format: every source is formatted"
