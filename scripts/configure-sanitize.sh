#!/usr/bin/env bash
# Configures the sanitized build (clang, AddressSanitizer + UBSan, the fuzz targets) into $1, the
# same way for scripts/sanitize.sh and scripts/fuzz.sh so neither rebuilds what the other built.
# Line tables are all the sanitizers' reports need (full debug info only slows compiling and
# linking), lld links the large instrumented executables faster, and no benchmark is built.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld \
  -DCORVANE_SANITIZE=ON -DCORVANE_FUZZ=ON -DCORVANE_BUILD_BENCHMARKS=OFF -DCORVANE_WERROR=ON >/dev/null
