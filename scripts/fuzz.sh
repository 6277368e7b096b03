#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) and runs each for SECONDS.
#   scripts/fuzz.sh SECONDS [TARGET...]      e.g. scripts/fuzz.sh 600, scripts/fuzz.sh 30 update_feed
# Environment: CORVANE_FUZZ_BUILD_DIR (build-sanitize, shared with scripts/sanitize.sh), CORVANE_FUZZ_PARALLEL (targets at once, 1),
# CORVANE_BUILD_JOBS (ninja -j, ninja's default). Corpora grow in $CORVANE_FUZZ_BUILD_DIR/fuzz-corpus;
# crashing inputs land in .../fuzz-artifacts, each run's output in .../fuzz-logs. Exits non-zero when
# any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [TARGET...]" >&2
  exit 2
fi
SECONDS_EACH="$1"
shift
BUILD_DIR="${CORVANE_FUZZ_BUILD_DIR:-build-sanitize}"
PARALLEL="${CORVANE_FUZZ_PARALLEL:-1}"

bash scripts/setup.sh --test
bash scripts/configure-sanitize.sh "$BUILD_DIR"
ninja -C "$BUILD_DIR" ${CORVANE_BUILD_JOBS:+-j "$CORVANE_BUILD_JOBS"} corvane_fuzz

FUZZ_DIR="$(cd "$BUILD_DIR" && pwd)"
rm -rf "$FUZZ_DIR/fuzz-seeds"
python3 tests/fuzz/seeds.py "$FUZZ_DIR/fuzz-seeds"
mkdir -p "$FUZZ_DIR/fuzz-logs"

if [ $# -gt 0 ]; then
  TARGETS=("$@")
else
  TARGETS=()
  for binary in "$FUZZ_DIR"/fuzz/fuzz_*; do TARGETS+=("$(basename "$binary" | sed 's/^fuzz_//')"); done
fi

run_target() {
  local name="$1" seconds="$2" dir="$3"
  local corpus="$dir/fuzz-corpus/$name" artifacts="$dir/fuzz-artifacts/$name/" log="$dir/fuzz-logs/$name.log"
  local extra=()
  case "$name" in
    # JSON readers: room for deep nesting, well past libFuzzer's 4 KB default.
    network_quality_json | update_feed | nq_server_config) extra+=(-max_len=131072) ;;
    # QSettings caches every file it read, so each input keeps memory past its run and the per-input
    # leak check would scan the heap every time (fifteen times slower) to find only that cache.
    # Leaks are still checked when the process ends.
    settings_ini) extra+=(-detect_leaks=0) ;;
  esac
  mkdir -p "$corpus" "$artifacts" "$dir/fuzz-seeds/$name"
  # Leaks count as findings here (each target's process is ours alone); a UBSan report ends the run.
  local rc=0
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    QT_QPA_PLATFORM=offscreen "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=30 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "${extra[@]}" "$corpus" "$dir/fuzz-seeds/$name" \
    >"$log" 2>&1 || rc=$?
  local runs
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  if [ "$rc" -eq 0 ]; then
    printf '%-22s %12s runs  ok\n' "$name" "${runs:-?}"
  else
    printf '%-22s %12s runs  FAILED (exit %s), see %s\n' "$name" "${runs:-?}" "$rc" "$log"
    return 1
  fi
}
export -f run_target

echo "Fuzzing ${#TARGETS[@]} targets for ${SECONDS_EACH} s each, ${PARALLEL} at once"
status=0
printf '%s\n' "${TARGETS[@]}" |
  xargs -P "$PARALLEL" -I{} bash -c 'run_target "$1" "$2" "$3"' _ {} "$SECONDS_EACH" "$FUZZ_DIR" || status=$?
exit "$status"
