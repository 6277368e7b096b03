#!/usr/bin/env bash
# SIGTERM ends the real executable even while its log sink cannot write: app.log is a FIFO that
# nobody reads, so every append waits in open() for a reader that never comes.
set -euo pipefail
exe="$1"
source "$(dirname "$0")/session_lib.sh"
new_scratch KILL
make_home "$work/home"
use_home "$work/home"
install_app "$exe" dev # lines go to app.log
mkdir -p "$work/home/Library/Logs/Corvane"
mkfifo "$work/home/Library/Logs/Corvane/app.log"
start_display
start_tray
sleep 0.5

"$work/bin/corvane" >"$work/stdout" 2>&1 &
app=$!
pids+=($app)

# Running its event loop (the icon is docked) and stuck in its sink.
wait_for '[ -n "$(xdotool search --onlyvisible --class corvane 2>/dev/null)" ]' ||
  { echo "FAIL: the application did not come up"; cat "$work/stdout"; exit 1; }
if grep -qv '^0$' /proc/$app/task/*/wchan 2>/dev/null; then
  wait_for 'grep -q wait_for_partner /proc/$app/task/*/wchan 2>/dev/null' ||
    { echo "FAIL: no thread waits on the log FIFO"; exit 1; }
fi

kill -TERM "$app"
start=$(date +%s%N)
# It should be gone within 2 s; the wider margin here only keeps a loaded machine from failing it.
# Its own output goes nowhere: a sleep left behind must not hold the test's output open.
( sleep 10; kill -KILL "$app" 2>/dev/null ) >/dev/null 2>&1 &
watchdog=$!
status=0
wait "$app" || status=$?
kill "$watchdog" 2>/dev/null || true
elapsed=$((($(date +%s%N) - start) / 1000000))
[ "$status" -ne 137 ] || { echo "FAIL: still running 10 s after SIGTERM"; exit 1; }
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status after SIGTERM"; cat "$work/stdout"; exit 1; }
echo "quit test passed: ended ${elapsed} ms after SIGTERM"
