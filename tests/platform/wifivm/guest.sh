#!/bin/bash
# Runs inside the Wi-Fi VM (a chroot of the host's root, read-only; /run is the guest's own). Five
# mac80211_hwsim radios, listed by the kernel newest first:
#   wlan0  access point, 2.4 GHz channel 6, WPA2            "Corvane-24"
#   wlan1  station, wpa_supplicant, joins "Corvane-5G" (WPA3 SAE)
#   wlan2  access point, 5 GHz channel 36 at 80 MHz, WPA2/WPA3  "Corvane-5G"
#   wlan3  station, idle and down (the newer adapter a user did not mean), up for a while later;
#          at the end it joins "Corvane-Hidden" beside wlan1, and the default route moves between them
#   wlan4  access point, 2.4 GHz channel 11, open, hidden  "Corvane-Hidden"
# Last, a station interface is added and deleted on wlan1's radio, and a P2P device (no network
# interface) too, while events run. The project's Wi-Fi layer (corvane-wifi-probe --json) is compared
# with iw and wpa_cli. Every check writes one "ok" or "FAIL" line to results.txt, a failure saying
# what differed; "done" ends it.
set -u
out=/run/out
. "$out/env" # PROBE: the probe executable (a copy in $out)
results="$out/results.txt"
: >"$results"
work=/run/tmp
mkdir -p "$work" /run/hostapd /run/wpa_supplicant
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
cd "$work" || exit 1

pass() { echo "ok   $1" | tee -a "$results"; }
fail() { echo "FAIL $1" | tee -a "$results"; }
# check NAME EXPECTED ACTUAL
check() {
  if [ "$2" = "$3" ]; then pass "$1: $3"; else fail "$1: the layer read '$3', the kernel says '$2'"; fi
}
. "$out/guest_lib.sh"
ap_up() { timeout 10 hostapd_cli -p /run/hostapd -i "$1" status 2>/dev/null | grep -q '^state=ENABLED'; }

iw reg get | grep -q 'country CN' && pass "regulatory domain CN" || fail "regulatory domain: $(iw reg get | head -2 | tr '\n' ' ')"

cat >ap24.conf <<'EOF'
interface=wlan0
driver=nl80211
ctrl_interface=/run/hostapd
ssid=Corvane-24
hw_mode=g
channel=6
wpa=2
wpa_key_mgmt=WPA-PSK
rsn_pairwise=CCMP
wpa_passphrase=corvane-test-24
EOF
cat >ap5.conf <<'EOF'
interface=wlan2
driver=nl80211
ctrl_interface=/run/hostapd
ssid=Corvane-5G
hw_mode=a
channel=36
ieee80211n=1
ieee80211ac=1
ht_capab=[HT40+]
vht_oper_chwidth=1
vht_oper_centr_freq_seg0_idx=42
wpa=2
wpa_key_mgmt=WPA-PSK SAE
rsn_pairwise=CCMP
ieee80211w=1
wpa_passphrase=corvane-test-5g
EOF
cat >aphidden.conf <<'EOF'
interface=wlan4
driver=nl80211
ctrl_interface=/run/hostapd
ssid=Corvane-Hidden
hw_mode=g
channel=11
ignore_broadcast_ssid=1
EOF
for c in ap24 ap5 aphidden; do hostapd -B -P "$work/$c.pid" -f "$out/$c.log" "$work/$c.conf"; done
for i in wlan0 wlan2 wlan4; do
  until_ok 60 ap_up "$i" && pass "access point on $i" || fail "access point on $i did not start (see $i's hostapd log)"
done

cat >sta.conf <<'EOF'
ctrl_interface=/run/wpa_supplicant
network={
  ssid="Corvane-5G"
  key_mgmt=SAE WPA-PSK
  psk="corvane-test-5g"
  ieee80211w=1
  scan_freq=5180
}
EOF
wpa_supplicant -B -i wlan1 -c "$work/sta.conf" -f "$out/wpa_supplicant.log"
ip link set wlan3 down
if until_ok 90 connected; then pass "wlan1 joined Corvane-5G"; else fail "wlan1 did not join Corvane-5G"; fi

# --- The connected network's fields ---------------------------------------------------------------
"$PROBE" --json --scan --scan-ssid Corvane-Hidden >"$out/probe-status.jsonl" 2>"$out/probe-status.err"
echo "probe exit $?" >>"$out/probe-status.err"
iw dev wlan1 station dump >"$out/iw-station.txt"
iw dev wlan1 link >"$out/iw-link.txt"
iw dev wlan1 info >"$out/iw-info.txt"
iw dev wlan1 survey dump >"$out/iw-survey.txt"
iw dev >"$out/iw-dev.txt"
# After the directed probe: the cache as the layer reads it, then as iw does. Rate control moves the
# transmit rate within a second, so this read without scans is bracketed by iw's, a few times at most.
rate_read() { jq -r 'select(.type == "status") | .txRate' "$out/probe-cached.jsonl"; }
iw_rates() { sed -n 's/^\s*tx bitrate:\s*\([0-9.]*\) MBit.*/\1/p' "$out/iw-station-before.txt" "$out/iw-station-after.txt" | sort -u | tr '\n' ' '; }
rate_agrees() { iw_rates | tr ' ' '\n' | awk -v r="$(rate_read)" '$1 + 0 == r + 0 { found = 1 } END { exit !found }'; }
for attempt in 1 2 3; do
  iw dev wlan1 station dump >"$out/iw-station-before.txt"
  "$PROBE" --json >"$out/probe-cached.jsonl" 2>"$out/probe-cached.err"
  iw dev wlan1 station dump >"$out/iw-station-after.txt"
  rate_agrees && break
done
iw dev wlan1 scan dump >"$out/iw-scan.txt"

status() { jq -r "select(.type == \"status\") | $1 // \"null\"" "$out/probe-status.jsonl"; }
check "interface (wlan1 connected, the newer wlan3 down)" wlan1 "$(status .interface)"
check "power" true "$(status .power)"
check "ssid" "$(sed -n 's/^\s*SSID: //p' "$out/iw-link.txt")" "$(status .ssid)"
check "bssid" "$(sed -n 's/^Connected to \([0-9a-f:]*\).*/\1/p' "$out/iw-link.txt")" "$(status .bssid)"
check "rssi" "$(sed -n 's/^\s*signal:\s*\(-\?[0-9]*\).*/\1/p' "$out/iw-station.txt" | head -1)" "$(status .rssi)"
# hwsim marks no survey entry as in use: the one of the connected frequency is the channel's noise.
freq="$(sed -n 's/^\s*freq: \([0-9]*\).*/\1/p' "$out/iw-link.txt" | head -1)"
check "noise (survey of $freq MHz)" "$(awk -v f="$freq" '/frequency:/ { on = ($2 == f) } on && /noise:/ { print $2; exit }' "$out/iw-survey.txt")" "$(status .noise)"
check "channel" "$(sed -n 's/^\s*channel \([0-9]*\) .*/\1/p' "$out/iw-info.txt")" "$(status .channel)"
width_mhz="$(sed -n 's/.*width: \([0-9]*\) MHz.*/\1/p' "$out/iw-info.txt")"
case "$width_mhz" in 20) code=1 ;; 40) code=2 ;; 80) code=3 ;; 160) code=4 ;; *) code="?$width_mhz" ;; esac
check "channel width code ($width_mhz MHz)" "$code" "$(status .width)"
if rate_agrees; then
  pass "transmit rate: $(rate_read) Mbps (read $attempt times)"
else
  fail "transmit rate: the layer read '$(rate_read)' Mbps, iw read '$(iw_rates)' just before and after"
fi

# --- The scan list: each access point once, the hidden one by its name -----------------------------
hidden_bssid="$(iw dev wlan4 info | sed -n 's/^\s*addr //p')"
echo "the kernel's scan dump lists the hidden network's BSSID $(grep -c "^BSS $hidden_bssid" "$out/iw-scan.txt") times" >>"$out/notes.txt"
scan_entries() { jq -c "select(.type == \"scan\" and .kind == \"$2\") | .entries[]" "$1"; }
scan_error() { jq -r "select(.type == \"scan\" and .kind == \"$2\") | .error // empty" "$1"; }
for run in "broadcast probe-status.jsonl" "directed probe-status.jsonl" "cached probe-cached.jsonl"; do
  set -- $run
  kind=$1 file="$out/$2"
  error="$(scan_error "$file" "$kind")"
  [ -z "$error" ] || { fail "$kind scan failed: $error"; continue; }
  dups="$(scan_entries "$file" "$kind" | jq -r '.bssid' | sort | uniq -d | tr '\n' ' ')"
  [ -z "$dups" ] && pass "$kind scan: one entry per BSSID" || fail "$kind scan lists BSSIDs twice: $dups"
done
check "directed scan: the hidden network by its name" Corvane-Hidden \
  "$(scan_entries "$out/probe-status.jsonl" directed | jq -r "select(.bssid == \"$hidden_bssid\") | .ssid // \"(none)\"" | tr '\n' ' ' | sed 's/ $//')"
check "scan list after the directed probe: the hidden network once, by its name" Corvane-Hidden \
  "$(scan_entries "$out/probe-cached.jsonl" cached | jq -r "select(.bssid == \"$hidden_bssid\") | .ssid // \"(none)\"" | tr '\n' ' ' | sed 's/ $//')"
# Every access point the kernel lists, with its channel, signal and security.
for ap in wlan0 wlan2 wlan4; do
  bssid="$(iw dev "$ap" info | sed -n 's/^\s*addr //p')"
  block="$(awk -v b="BSS $bssid" 'index($0, b) == 1 { on = 1; next } /^BSS / { on = 0 } on' "$out/iw-scan.txt")"
  entry="$(scan_entries "$out/probe-cached.jsonl" cached | jq -c "select(.bssid == \"$bssid\")" | head -1)"
  [ -n "$entry" ] || { fail "scan list: no entry for $ap ($bssid)"; continue; }
  freq="$(printf '%s\n' "$block" | sed -n 's/^\s*freq: \([0-9]*\).*/\1/p' | head -1)"
  if [ "${freq:-0}" -ge 5000 ]; then kchan=$(((freq - 5000) / 5)); else kchan=$(((${freq:-2407} - 2407) / 5)); fi
  check "$ap channel" "$kchan" "$(printf '%s' "$entry" | jq -r .channel)"
  check "$ap rssi" "$(printf '%s\n' "$block" | sed -n 's/^\s*signal: \(-\?[0-9]*\).*/\1/p' | head -1)" \
    "$(printf '%s' "$entry" | jq -r .rssi)"
  auth="$(printf '%s\n' "$block" | sed -n 's/^\s*\* Authentication suites: //p' | head -1 | sed 's/ *$//')"
  case "$auth" in
    "PSK") want=4 ;;
    "PSK SAE" | "SAE PSK") want=4,11,13 ;;
    "") want=0 ;;
    *) want="?$auth" ;;
  esac
  check "$ap security codes (iw: '${auth:-open}')" "$want" "$(printf '%s' "$entry" | jq -r '.codes | map(tostring) | join(",")')"
  if [ "$ap" = wlan2 ]; then
    check "security codes of the connected network (wlan2's)" "$want" \
      "$(status '(.securityCodes | if . == null then null else map(tostring) | join(",") end)')"
  fi
done

# --- Events: disconnect, reconnect, rfkill block and unblock, interfaces down and up ---------------
iw event -t >"$out/iw-event.txt" 2>&1 &
iw_event=$!
ev="$out/probe-events.jsonl" # the event probe the helpers below read
"$PROBE" --json --events 600 >"$ev" 2>"$out/probe-events.err" &
probe=$!
monitoring() { [ "$(jq -r 'select(.type == "monitoring" and .error == null) | .eventType' "$ev" 2>/dev/null | wc -l)" -eq 3 ]; }
until_ok 120 monitoring && pass "the probe monitors three event types" || fail "the probe did not start monitoring: $(cat "$ev" "$out/probe-events.err" | tr '\n' ' ')"
# The first event after a wait is looked for; its count must not depend on speed.
events() { jq -r "select(.type == \"event\" and .event == \"$1\") | .interface" "$ev" 2>/dev/null | wc -l; }
got_more() { [ "$(events "$1")" -gt "$2" ]; }
all_events() { jq -r 'select(.type == "event") | .event' "$ev" 2>/dev/null | wc -l; }
got_any_more() { [ "$(all_events)" -gt "$1" ]; }

before=$(events ssid)
wpa disconnect >/dev/null
until_ok 30 got_more ssid "$before" && pass "disconnect: an ssid event" || fail "disconnect: no ssid event from the layer"
disconnected() { ! connected; }
until_ok 30 disconnected
before=$(events ssid)
wpa reconnect >/dev/null
until_ok 90 connected || fail "wlan1 did not reconnect"
until_ok 30 got_more ssid "$before" && pass "reconnect: an ssid event" || fail "reconnect: no ssid event from the layer"

rfkill_dir="$(ls -d /sys/class/net/wlan1/phy80211/rfkill* | head -1)"
before=$(events power)
echo 1 >"$rfkill_dir/soft"
until_ok 30 got_more power "$before" && pass "rfkill block: a power event" || fail "rfkill block: no power event from the layer"
before=$(events power)
echo 0 >"$rfkill_dir/soft"
until_ok 30 got_more power "$before" && pass "rfkill unblock: a power event" || fail "rfkill unblock: no power event from the layer"
until_ok 90 connected || fail "wlan1 did not reconnect after the rfkill unblock"

# Each connect and disconnect the kernel reported for wlan1 so far reached the layer, once. Counted
# before the choice moves below, which bring events of their own.
sleep 2
kernel_changes="$(grep -cE 'wlan1 \(phy #[0-9]+\): (connected to|disconnected)' "$out/iw-event.txt")"
check "ssid events against iw event's connects and disconnects of wlan1" "$kernel_changes" "$(jq -r 'select(.type == "event" and .event == "ssid" and .interface == "wlan1") | .interface' "$ev" | wc -l)"
check "link events against iw event's connects and disconnects of wlan1" "$kernel_changes" "$(jq -r 'select(.type == "event" and .event == "link" and .interface == "wlan1") | .interface' "$ev" | wc -l)"

# The choice follows: wlan1 disconnected and down while wlan3 comes up, then wlan1 back.
chosen_now() { jq -r 'select(.type == "event") | .chosen' "$ev" 2>/dev/null | tail -1; }
chosen_is() { [ "$(chosen_now)" = "$1" ]; }
wpa disconnect >/dev/null
until_ok 30 disconnected
ip link set wlan3 up
ip link set wlan1 down
until_ok 30 chosen_is wlan3 && pass "wlan1 down, wlan3 up: the layer reads wlan3" ||
  fail "wlan1 down, wlan3 up: the layer reads '$(chosen_now)', not wlan3"
ip link set wlan1 up
wpa reconnect >/dev/null
until_ok 90 connected || fail "wlan1 did not reconnect after going down"
until_ok 30 chosen_is wlan1 && pass "wlan1 connected again: the layer reads wlan1" ||
  fail "wlan1 connected again: the layer reads '$(chosen_now)', not wlan1"
ip link set wlan3 down
sleep 2
kill "$probe" 2>/dev/null
wait "$probe" 2>/dev/null

names="$(jq -r 'select(.type == "event" and .event == "power") | .interface' "$ev" | sort -u | tr '\n' ' ')"
check "power events name their interface" "wlan1 wlan3 " "$names"
chosen="$(jq -r 'select(.type == "event") | .chosen' "$ev" | tail -1)"
check "the interface read after the last event" wlan1 "$chosen"

# --- Two connected stations: the default route decides, and each move reaches the layer ------------
# wlan3 joins the open hidden network; each station gets an address, and the default route moves.
cat >sta3.conf <<'EOF'
ctrl_interface=/run/wpa_supplicant
network={
  ssid="Corvane-Hidden"
  key_mgmt=NONE
  scan_ssid=1
  scan_freq=2462
}
EOF
wpa3() { timeout 10 wpa_cli -p /run/wpa_supplicant -i wlan3 "$@"; }
connected3() { wpa3 status 2>/dev/null | grep -q '^wpa_state=COMPLETED'; }
ip link set wlan3 up
wpa_supplicant -B -i wlan3 -c "$work/sta3.conf" -f "$out/wpa_supplicant3.log"
until_ok 90 connected3 && pass "wlan3 joined the open Corvane-Hidden" || fail "wlan3 did not join Corvane-Hidden"
until_ok 90 connected || fail "wlan1 is not connected for the route moves"
ip addr add 10.101.0.2/24 dev wlan1
ip addr add 10.103.0.2/24 dev wlan3
ip route add default via 10.101.0.1 dev wlan1
ev="$out/probe-moves.jsonl"
"$PROBE" --json --events 600 >"$ev" 2>"$out/probe-moves.err" &
probe=$!
until_ok 120 monitoring || fail "the second event probe did not start monitoring: $(cat "$ev" "$out/probe-moves.err" | tr '\n' ' ')"
moves=0 followed=0
for target in wlan3 wlan1 wlan3 wlan1 wlan3 wlan1 wlan3; do
  before=$(all_events)
  ip route replace default via "10.10${target#wlan}.0.1" dev "$target"
  moves=$((moves + 1))
  if until_ok 30 got_any_more "$before" && until_ok 30 chosen_is "$target"; then
    followed=$((followed + 1))
  else
    echo "route move $moves to $target: $(($(all_events) - before)) events, the layer reads '$(chosen_now)'" >>"$out/notes.txt"
    break # one missed move says it; the rest would only wait
  fi
done
moves=7
check "default route moved between two connected stations: moves with events and the choice following" \
  "$moves of $moves" "$followed of $moves"

# The route on wlan3 now: a new reader picks it and reads the open network as iw does.
"$PROBE" --json >"$out/probe-wlan3.jsonl" 2>"$out/probe-wlan3.err"
iw dev wlan3 link >"$out/iw-link3.txt"
iw dev wlan3 station dump >"$out/iw-station3.txt"
iw dev wlan3 info >"$out/iw-info3.txt"
status3() { jq -r "select(.type == \"status\") | $1 // \"null\"" "$out/probe-wlan3.jsonl"; }
check "interface (two connected, the default route on wlan3)" wlan3 "$(status3 .interface)"
check "wlan3 ssid" "$(sed -n 's/^\s*SSID: //p' "$out/iw-link3.txt")" "$(status3 .ssid)"
check "wlan3 bssid" "$(sed -n 's/^Connected to \([0-9a-f:]*\).*/\1/p' "$out/iw-link3.txt")" "$(status3 .bssid)"
check "wlan3 channel" "$(sed -n 's/^\s*channel \([0-9]*\) .*/\1/p' "$out/iw-info3.txt")" "$(status3 .channel)"
check "wlan3 rssi" "$(sed -n 's/^\s*signal:\s*\(-\?[0-9]*\).*/\1/p' "$out/iw-station3.txt" | head -1)" "$(status3 .rssi)"
# An open network offers no security suite: code 0 alone, which the network model calls "Open".
check "security of the current network on the open access point (code 0: Open)" 0 \
  "$(status3 '(.securityCodes | if . == null then null else map(tostring) | join(",") end)')"

# --- Interfaces added and deleted while events run: every event names its interface -----------------
ip route replace default via 10.101.0.1 dev wlan1
phy1="$(cat /sys/class/net/wlan1/phy80211/name)"
cycles=0
for _ in 1 2 3 4 5 6 7 8; do
  iw phy "$phy1" interface add wlan9 type managed || break
  ip link set wlan9 up 2>/dev/null
  iw dev wlan9 del || break
  cycles=$((cycles + 1))
done
check "station interface add and delete cycles" 8 "$cycles"
# A P2P device is a wireless device without a network interface (wpa_supplicant and NetworkManager
# make and drop them): its messages carry no interface index or name.
wdevs() { iw dev | awk '/Unnamed\/non-netdev interface/ { getline; print $2 }'; }
wdevs_before=" $(wdevs | tr '\n' ' ') "
if iw phy "$phy1" interface add p2p9 type __p2pdev 2>>"$out/notes.txt"; then
  added=""
  for w in $(wdevs); do
    case "$wdevs_before" in *" $w "*) ;; *) added="$added $w" ;; esac
  done
  for w in $added; do iw wdev "$w" del; done
  left=""
  for w in $(wdevs); do
    case "$added " in *" $w "*) left="$left $w" ;; esac
  done
  [ -n "$added" ] && [ -z "$left" ] && pass "a P2P device added and deleted:$added" ||
    fail "a P2P device added and deleted: added '$added', still there '$left'"
else
  echo "iw could not add a P2P device on $phy1" >>"$out/notes.txt"
fi
sleep 3
kill "$probe" "$iw_event" 2>/dev/null
wait "$probe" "$iw_event" 2>/dev/null
named="$(jq -r 'select(.type == "event" and .interface == "wlan9") | .event' "$ev" | wc -l)"
[ "$named" -gt 0 ] && pass "events named wlan9 while it came and went: $named" || fail "no event named wlan9 while it came and went"
for f in probe-events.jsonl probe-moves.jsonl; do
  check "events with an empty interface name ($f)" 0 "$(jq -r 'select(.type == "event" and .interface == "") | .event' "$out/$f" | wc -l)"
done

echo "done" >>"$results"
