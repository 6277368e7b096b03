#!/usr/bin/env bash
# The real executable's --help, --version and an unknown option: each answered at once, with no
# display, no bus and no runtime folder, and without starting the application.
set -euo pipefail
exe="$1"
source "$(dirname "$0")/session_lib.sh"
new_scratch
mkdir -p "$work/home/runtime"
chmod 700 "$work/home/runtime"

run() {
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" \
    XDG_RUNTIME_DIR="$work/home/runtime" timeout 10 "$exe" "$@" >"$work/out" 2>"$work/err" || status=$?
}

run --help
[ "$status" -eq 0 ] || { echo "FAIL: --help exited with $status"; cat "$work/out" "$work/err"; exit 1; }
grep -q '^Usage: corvane ' "$work/out" || { echo "FAIL: --help printed no usage"; cat "$work/out"; exit 1; }
grep -q -- '--version' "$work/out" || { echo "FAIL: --help does not name --version"; cat "$work/out"; exit 1; }
[ ! -s "$work/err" ] || { echo "FAIL: --help wrote to stderr"; cat "$work/err"; exit 1; }

run --version
[ "$status" -eq 0 ] || { echo "FAIL: --version exited with $status"; cat "$work/out" "$work/err"; exit 1; }
grep -Eqx 'Corvane [0-9]+\.[0-9]+\.[0-9]+ \(build [^)]+\)' "$work/out" || { echo "FAIL: --version printed:"; cat "$work/out"; exit 1; }

run --frobnicate
[ "$status" -eq 2 ] || { echo "FAIL: an unknown option exited with $status"; cat "$work/out" "$work/err"; exit 1; }
grep -q "^corvane: unknown option '--frobnicate'" "$work/err" || { echo "FAIL: no error line"; cat "$work/err"; exit 1; }
grep -q -- "--help" "$work/err" || { echo "FAIL: the error does not point at --help"; cat "$work/err"; exit 1; }
[ ! -s "$work/out" ] || { echo "FAIL: the error went to stdout"; cat "$work/out"; exit 1; }

# None of them got as far as the one-instance lock or the no-display message.
[ -z "$(ls -A "$work/home/runtime")" ] || { echo "FAIL: the application started:"; ls -A "$work/home/runtime"; exit 1; }
echo "command line test passed"
