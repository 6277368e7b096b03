#!/usr/bin/env bash
# Starts the real executable in an empty home, with and without a developer marker beside it, and
# checks the launch line in app.log.
set -euo pipefail
exe="$1"
source "$(dirname "$0")/session_lib.sh"
new_scratch

mkdir -p "$work/with/bin" "$work/with/home" "$work/without/bin" "$work/without/home"
cp "$exe" "$work/with/bin/corvane"
cp "$exe" "$work/without/bin/corvane"
for tool in "$(dirname "$exe")"/corvane-*; do
  [ -e "$tool" ] && cp "$tool" "$work/with/bin/" && cp "$tool" "$work/without/bin/"
done
touch "$work/with/bin/dev.txt"
make_home "$work/with/home"
make_home "$work/without/home"

# Runs the application until it quits by itself or the given seconds have passed.
run_for() {
  local seconds="$1" home="$2" exe="$3"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen "$exe" &
  local pid=$!
  for _ in $(seq 1 $((seconds * 10))); do
    kill -0 "$pid" 2>/dev/null || break
    [ -n "${4:-}" ] && grep -q "$4" "$home/Library/Logs/Corvane/app.log" 2>/dev/null && break
    sleep 0.1
  done
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

run_for 30 "$work/with/home" "$work/with/bin/corvane" 'Corvane launched'
log="$work/with/home/Library/Logs/Corvane/app.log"
[ -f "$log" ] || { echo "FAIL: no $log"; exit 1; }
line=$(grep -m1 'Corvane launched' "$log")
re='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z \[INFO\] \[app\] Corvane launched \| developer_machine=true developer_marker=.*/with/bin/dev.txt log_file=.*/with/home/Library/Logs/Corvane/app.log$'
[[ "$line" =~ $re ]] || { echo "FAIL: unexpected launch line: $line"; exit 1; }

run_for 2 "$work/without/home" "$work/without/bin/corvane"
if [ -e "$work/without/home/Library/Logs" ]; then echo "FAIL: logs folder created without a marker"; exit 1; fi
echo "launch test passed"
