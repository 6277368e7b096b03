#!/usr/bin/env bash
# The real executable with a StatusNotifierItem watcher and host from Debian's packages
# (status-notifier-watcher, gtk-sni-tray-standalone) on a private session bus. Both start 10 s after
# Corvane, with no XEmbed tray ever: the item reaches them. It stays registered through restarts of
# the watcher and of the host, and its symbol is light on the host's dark panel and dark on a light
# one.
set -euo pipefail
exe="$1"
source "$(dirname "$0")/session_lib.sh"
tone_of="$(dirname "$0")/icon_tone.py"
new_scratch
make_home "$work/home"
use_home "$work/home"
install_app "$exe"
start_display
start_session_bus

watcher=""
host=""
start_watcher() {
  status-notifier-watcher >>"$work/watcher.log" 2>&1 &
  watcher=$!
  pids+=($watcher)
}
start_host() {
  gtk-sni-tray-standalone --top --end "$@" >>"$work/host.log" 2>&1 &
  host=$!
  pids+=($host)
}
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

watcher_call() {
  gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher \
    -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher "$1" 2>/dev/null || true
}
registered() { watcher_call RegisteredStatusNotifierItems | grep -o "org.kde.StatusNotifierItem-$app-[0-9]*" | head -1; }
host_registered() { watcher_call IsStatusNotifierHostRegistered | grep -q true; }
tone() {
  gdbus call --session -d "$(registered)" -o /StatusNotifierItem -m org.freedesktop.DBus.Properties.Get \
    org.kde.StatusNotifierItem IconPixmap 2>/dev/null | python3 "$tone_of"
}
fail() { echo "FAIL: $1"; cat "$work/stdout"; exit 1; }

"$work/bin/corvane" >"$work/stdout" 2>&1 &
app=$!
pids+=($app)
wait_for 'grep -q "no system tray yet" "$work/stdout"' || fail "no word of waiting for a tray"
# The panel comes late, as it can at login.
sleep 10
kill -0 "$app" 2>/dev/null || fail "Corvane ended before the tray came"
start_watcher
start_host
wait_for '[ -n "$(registered)" ]' 30 || fail "the late watcher and host never got the item"
wait_for '[ "$(tone)" = light ]' 20 || fail "the symbol is $(tone) on the host's dark panel"

# The watcher restarted: a new one takes the name and the item registers again.
for round in 1 2 3; do
  stop "$watcher"
  start_watcher
  wait_for '[ -n "$(registered)" ]' 30 || fail "the item is not registered after watcher restart $round"
done

# The host restarted, the second time with a light panel.
for colour in "#202020" "#f0f0f0"; do
  stop "$host"
  start_host --color "$colour"
  wait_for host_registered 30 || fail "the host did not come back"
  [ -n "$(registered)" ] || fail "the item left the watcher when the host restarted"
done
wait_for '[ "$(tone)" = dark ]' 20 || fail "the symbol is $(tone) on the host's light panel"
kill -0 "$app" 2>/dev/null || fail "Corvane ended"
echo "tray hosts test passed"
