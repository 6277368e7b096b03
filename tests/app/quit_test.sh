#!/usr/bin/env bash
# SIGTERM ends the real executable even while its log sink cannot write: app.log is a FIFO that
# nobody reads, so every append waits in open() for a reader that never comes.
set -euo pipefail
exe="$1"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/bin" "$work/home/Library/Logs/Corvane" "$work/runtime"
chmod 700 "$work/runtime"
cp "$exe" "$work/bin/corvane"
touch "$work/bin/dev.txt" # a developer machine, so lines go to app.log
mkfifo "$work/home/Library/Logs/Corvane/app.log"
# The update checker's scheduled check at launch goes to a closed port on this machine.
mkdir -p "$work/home/.config/Corvane"
printf '[General]\nupdates.feedURL=https://127.0.0.1:9/updates.json\n' >"$work/home/.config/Corvane/Corvane.ini"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$work/display")" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/home/.config"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

"$work/bin/corvane" >"$work/stdout" 2>&1 &
app=$!
pids+=($app)

wait_for() {
  for _ in $(seq 1 100); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}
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
( sleep 10; kill -KILL "$app" 2>/dev/null ) &
watchdog=$!
status=0
wait "$app" || status=$?
kill "$watchdog" 2>/dev/null || true
elapsed=$((($(date +%s%N) - start) / 1000000))
[ "$status" -ne 137 ] || { echo "FAIL: still running 10 s after SIGTERM"; exit 1; }
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status after SIGTERM"; cat "$work/stdout"; exit 1; }
echo "quit test passed: ended ${elapsed} ms after SIGTERM"
