#!/usr/bin/env bash
# Holds what Corvane showed in the Wi-Fi VM (app_guest.sh) against the truth taken in the same guest:
# iw for the link, plain pings run beside the app's own, the network-quality tool alone on the same
# link, the portal hosts' own answers and the resolver's query log.
#   app_check.sh RESULTS_DIR
# Writes one "ok" or "FAIL" line per check to RESULTS_DIR/results.txt and the figures side by side
# to RESULTS_DIR/figures.txt. Runs on the files alone, so a fault can be fed in by editing a copy.
set -uo pipefail
dir="${1:?usage: app_check.sh RESULTS_DIR}"
results="$dir/results.txt"
figures="$dir/figures.txt"
: >"$results"
printf '%-5s %-26s %-36s %-36s %s\n' check field Corvane truth verdict >"$figures"

verdict() { # CHECK FIELD SHOWN TRUTH OK?
  local word=ok
  [ "$5" = 1 ] || word=FAIL
  printf '%-5s %-26s %-36s %-36s %s\n' "$1" "$2" "${3:-(none)}" "${4:-(none)}" "$word" >>"$figures"
  if [ "$word" = ok ]; then
    echo "ok   check $1, $2: $3" >>"$results"
  else
    echo "FAIL check $1, $2: Corvane shows '${3:-(none)}', the truth is '${4:-(none)}'" >>"$results"
  fi
}
# A figure shown beside its truth in the table, not judged.
note() { printf '%-5s %-26s %-36s %-36s %s\n' "$1" "$2" "${3:-(none)}" "${4:-(none)}" "noted" >>"$figures"; }
same() { [ "$1" = "$2" ] && [ -n "$1" ] && echo 1 || echo 0; }
# within A B SLACK FACTOR: |A - B| <= SLACK + FACTOR * B, both numbers.
within() {
  awk -v a="$1" -v b="$2" -v s="$3" -v f="$4" 'BEGIN {
    if (a !~ /^-?[0-9.]+$/ || b !~ /^-?[0-9.]+$/) { print 0; exit }
    d = a - b; if (d < 0) d = -d; print (d <= s + f * b) ? 1 : 0 }'
}
ratio_ok() { # A B LOW HIGH: LOW <= A / B <= HIGH
  awk -v a="$1" -v b="$2" -v lo="$3" -v hi="$4" 'BEGIN {
    if (a !~ /^[0-9.]+$/ || b !~ /^[0-9.]+$/ || b + 0 <= 0) { print 0; exit }
    r = a / b; print (r >= lo && r <= hi) ? 1 : 0 }'
}
two_decimals() { if [ -n "$1" ]; then printf '%.2f' "$1"; else echo "no result"; fi; }
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a ~ /^[0-9.]+$/ && a + 0 >= b) ? 1 : 0 }'; }

report() { sed -n "s/^$2: //p" "$dir/report-$1.txt" 2>/dev/null | head -n 1; }
number() { sed -n 's/^\(-\?[0-9.]*\).*/\1/p' <<<"$1"; }
ping_avg() { sed -n 's|^rtt min/avg/max/mdev = [0-9.]*/\([0-9.]*\)/.*|\1|p' "$1" 2>/dev/null; }
# The log line of the Nth completed check, and one of its values.
end_line() { grep 'Network quality test complete' "$dir/app.log" 2>/dev/null | sed -n "${1}p"; }
log_value() { end_line "$1" | tr ' ' '\n' | sed -n "s/^$2=//p" | head -n 1; }

# The link as iw saw it when the report was copied.
iw_ssid() { sed -n 's/^\s*SSID: //p' "$dir/iw-link-$1.txt"; }
iw_bssid() { sed -n 's/^Connected to \([0-9a-f:]*\).*/\1/p' "$dir/iw-link-$1.txt"; }
iw_freq() { sed -n 's/^\s*freq: \([0-9]*\).*/\1/p' "$dir/iw-link-$1.txt" | head -n 1; }
iw_signal() { sed -n 's/^\s*signal:\s*\(-\?[0-9]*\).*/\1/p' "$dir/iw-station-$1.txt" | head -n 1; }
iw_noise() {
  awk -v f="$(iw_freq "$1")" '/frequency:/ { on = ($2 == f) } on && /noise:/ { print $2; exit }' "$dir/iw-survey-$1.txt"
}
iw_channel() {
  sed -n 's/^\s*channel \([0-9]*\) .*width: \([0-9]*\) MHz.*/\1 (\2 MHz)/p' "$dir/iw-info-$1.txt"
}
iw_band() {
  local f
  f="$(iw_freq "$1")"
  if [ "${f:-0}" -ge 5925 ]; then echo "6 GHz"; elif [ "${f:-0}" -ge 4900 ]; then echo "5 GHz"; elif [ -n "$f" ]; then echo "2.4 GHz"; fi
}
# The security the access point announces, from the scan entry of the connected BSSID.
iw_security() {
  local bssid block auth
  bssid="$(iw_bssid "$1")"
  block="$(awk -v b="BSS $bssid" 'index($0, b) == 1 { on = 1; next } /^BSS / { on = 0 } on' "$dir/iw-scan-$1.txt")"
  [ -n "$block" ] || return 0
  auth="$(printf '%s\n' "$block" | sed -n 's/^\s*\* Authentication suites: //p' | head -n 1)"
  case "$auth" in
    *SAE*) echo WPA3 ;;
    *802.1X*) echo Enterprise ;;
    *PSK*) echo WPA2 ;;
    "") if printf '%s\n' "$block" | grep -q 'Privacy'; then echo WEP; else echo Open; fi ;;
    *) echo "?$auth" ;;
  esac
}
# The security pill as read off the screenshot: the security words of the header row after the
# network's name (an SSID may hold such a word itself).
shown_security() {
  local ssid
  ssid="$(iw_ssid "$1")"
  [ -n "$ssid" ] || return 0
  awk -v s="$ssid" 'i = index(tolower($0), tolower(s)) { print substr($0, i + length(s)); exit }' \
    "$dir/dashboard-$1.header" 2>/dev/null | grep -owE 'Open|WEP|WPA|WPA2|WPA3|Ent' | sort -u | tr '\n' ' ' | sed 's/ $//'
}
shown_ssid() { grep -oiF -- "$(iw_ssid "$1")" "$dir/dashboard-$1.header" 2>/dev/null | head -n 1; }
# The portal hosts' answers combined as a captive-portal check combines its two probes.
portal_truth() {
  awk '
    { url = $1; code = $2; $1 = ""; $2 = ""; body = tolower($0)
      want = (url ~ /hotspot-detect/) ? "success" : "success"
      if (code == "failed" || code == "000") s = "unreachable"
      else if (code < 200 || code > 399) s = "detected"
      else if (index(body, want) > 0) s = "clear"
      else s = "detected"
      seen[s] = 1 }
    END {
      if (seen["detected"]) print "Login needed"; else if (seen["clear"]) print "Clear"
      else if (seen["unreachable"]) print "Unreachable"; else print "Not checked" }' "$dir/portal-truth-$1.txt" 2>/dev/null
}
path_row() {
  tr '\n' ' ' <"$dir/dashboard-$1.txt" 2>/dev/null | grep -oE 'ISP ?/ ?public internet path unstable|Both Wi-Fi and ISP path have issues|Wi-Fi/local network issue|Wi-Fi weak signal[^ ]* ?/ ?local interference|No clear split; path looks stable|Not enough path data yet' |
    head -n 1
}

# What only the screen shows, read off the screenshots.
magick=/usr/bin/convert # a stand-in may come first on PATH
[ -x "$magick" ] || magick=convert
# The header row (the network, its band and security pills, grey on grey) is read on its own, as
# one line: in the whole window OCR sometimes dropped the pills.
for shot in "$dir"/dashboard-*.png; do
  [ -s "$shot" ] || continue
  if [ ! -s "${shot%.png}.txt" ]; then
    "$magick" "$shot" +repage -resize 300% -colorspace Gray "$dir/ocr.png" 2>/dev/null
    tesseract "$dir/ocr.png" stdout >"${shot%.png}.txt" 2>/dev/null
  fi
  if [ ! -s "${shot%.png}.header" ]; then
    "$magick" "$shot" +repage -crop 340x34+0+42 +repage -colorspace Gray -resize 400% "$dir/ocr.png" 2>/dev/null
    tesseract "$dir/ocr.png" stdout --psm 7 >"${shot%.png}.header" 2>/dev/null
  fi
done
rm -f "$dir/ocr.png"

alone_dl="$(jq -r '.dl_throughput / 1e6' "$dir/nq-alone.json" 2>/dev/null)"
alone_ul="$(jq -r '.ul_throughput / 1e6' "$dir/nq-alone.json" 2>/dev/null)"

# The Wi-Fi side, the throughput and the path, for each check the guest read.
for n in 1 2; do
  [ -s "$dir/report-$n.txt" ] || { verdict "$n" "diagnostics report" "" "a report on the clipboard" 0; continue; }
  verdict "$n" "SSID" "$(report $n SSID)" "$(iw_ssid $n)" "$(same "$(report $n SSID)" "$(iw_ssid $n)")"
  verdict "$n" "band" "$(report $n Band)" "$(iw_band $n)" "$(same "$(report $n Band)" "$(iw_band $n)")"
  verdict "$n" "channel (width)" "$(report $n Channel)" "$(iw_channel $n)" "$(same "$(report $n Channel)" "$(iw_channel $n)")"
  verdict "$n" "signal" "$(report $n Signal)" "$(iw_signal $n) dBm" "$(same "$(report $n Signal)" "$(iw_signal $n) dBm")"
  verdict "$n" "noise" "$(report $n Noise)" "$(iw_noise $n) dBm" "$(same "$(report $n Noise)" "$(iw_noise $n) dBm")"
  snr="$(($(iw_signal $n) - $(iw_noise $n))) dB"
  verdict "$n" "SNR" "$(report $n SNR)" "$snr" "$(same "$(report $n SNR)" "$snr")"
  note "$n" "BSSID" "(not shown anywhere)" "$(iw_bssid $n)"
  note "$n" "PHY rate" "$(report $n 'PHY rate')" "$(sed -n 's/^\s*tx bitrate:\s*\([0-9.]*\) MBit.*/\1 Mbps/p' "$dir/iw-station-$n.txt" | head -n 1) (rate control moves it)"
  verdict "$n" "security (pill)" "$(shown_security $n)" "$(iw_security $n)" "$(same "$(shown_security $n)" "$(iw_security $n)")"

  # Throughput: what the tool measured in this very check, to the report's one decimal (that
  # catches a swap or a wrong unit whatever the guest's load), and in check 1 a wide band around
  # the tool alone on the same link, never a fixed speed. The band is wide because on two busy
  # cores the emulated guest starves the tool beside the app, and its upload then moves with it.
  dl="$(number "$(report $n Download)")"
  ul="$(number "$(report $n Upload)")"
  run="$dir/nq-app-run-$(cat "$dir/check-$n-run.txt" 2>/dev/null).json"
  run_dl="$(jq -r '.dl_throughput / 1e6' "$run" 2>/dev/null)"
  run_ul="$(jq -r '.ul_throughput / 1e6' "$run" 2>/dev/null)"
  verdict "$n" "download, Mbps" "$dl" "$(two_decimals "$run_dl") (the tool, this check)" "$(within "$dl" "$run_dl" 0.051 0)"
  verdict "$n" "upload, Mbps" "$ul" "$(two_decimals "$run_ul") (the tool, this check)" "$(within "$ul" "$run_ul" 0.051 0)"
  if [ "$n" = 1 ]; then
    verdict 1 "download, link" "$dl" "$(printf '%.1f' "$alone_dl") (tool alone, 0.3-2x)" "$(ratio_ok "$dl" "$alone_dl" 0.3 2.0)"
    verdict 1 "upload, link" "$ul" "$(printf '%.1f' "$alone_ul") (tool alone, 0.3-2x)" "$(ratio_ok "$ul" "$alone_ul" 0.3 2.0)"
  fi
  # The report's figures are those the check logged.
  verdict "$n" "download: report = log" "$dl" "$(log_value $n download_mbps)" "$(within "$dl" "$(log_value $n download_mbps)" 0.51 0)"

  # Pings: the app's beside a plain ping of the same host, started with the check. One late reply
  # of the emulated guest moves an average of eight by several ms: 15 ms of slack.
  router="$(number "$(report $n 'Router ping')")"
  truth="$(ping_avg "$dir/ping-router-$n.txt")"
  verdict "$n" "router ping, ms" "$router" "$truth (ping)" "$(within "$router" "$truth" 15 0.5)"
  internet="$(number "$(report $n 'Internet ping')")"
  truth="$(ping_avg "$dir/ping-internet-$n.txt")"
  verdict "$n" "internet ping, ms" "$internet" "$truth (ping)" "$(within "$internet" "$truth" 15 0.5)"

  dns="$(number "$(report $n 'DNS time')")"
  asked="$(grep -c '^resolver.corvane.test 1$' "$dir/dns-queries.txt" 2>/dev/null)"
  if [ "$n" = 1 ]; then
    verdict 1 "DNS time, ms" "$dns" "asked our resolver ($asked A queries)" "$([ "${asked:-0}" -ge 1 ] && at_least "$dns" 0 || echo 0)"
  else
    verdict 2 "DNS time, ms" "$dns" "at least the 150 ms added" "$(at_least "$dns" 150)"
  fi

  portal="$(report $n 'Captive portal')"
  verdict "$n" "captive portal" "$portal" "$(portal_truth $n)" "$(same "$portal" "$(portal_truth $n)")"
done

# The degradation: 150 ms more on the internet side only, blamed on the ISP path.
internet1="$(number "$(report 1 'Internet ping')")"
internet2="$(number "$(report 2 'Internet ping')")"
verdict 2 "internet ping, the delay" "$internet1 -> $internet2" "at least the 150 ms added" "$(at_least "$internet2" 150)"
verdict 2 "router ping, no delay" "$(number "$(report 2 'Router ping')")" "below the 150 ms added" \
  "$(awk -v a="$(number "$(report 2 'Router ping')")" 'BEGIN { print (a ~ /^[0-9.]+$/ && a + 0 < 150) ? 1 : 0 }')"
verdict 2 "likely issue source" "$(path_row 2)" "ISP/public internet path unstable" \
  "$(path_row 2 | grep -qE '^ISP ?/ ?public internet path unstable$' && echo 1 || echo 0)"
verdict 1 "likely issue source" "$(path_row 1)" "(shown, not judged)" "$([ -n "$(path_row 1)" ] && echo 1 || echo 0)"

# The open network, when the guest joined one.
if [ -s "$dir/dashboard-3.txt" ]; then
  verdict 3 "SSID (dashboard)" "$(shown_ssid 3)" "$(iw_ssid 3)" "$(same "$(shown_ssid 3)" "$(iw_ssid 3)")"
  verdict 3 "security (pill)" "$(shown_security 3)" "$(iw_security 3)" "$(same "$(shown_security 3)" "$(iw_security 3)")"
fi

checks="$(grep -c 'Network quality test complete' "$dir/app.log" 2>/dev/null)"
verdict - "checks completed" "${checks:-0}" "at least 2" "$([ "${checks:-0}" -ge 2 ] && echo 1 || echo 0)"
verdict - "exit after SIGTERM" "$(cat "$dir/app-exit.txt" 2>/dev/null)" "0" "$(same "$(cat "$dir/app-exit.txt" 2>/dev/null)" 0)"
cat "$figures"
failures="$(grep -c '^FAIL' "$results")"
echo "Corvane in the Wi-Fi VM: $(($(grep -c '^ok' "$results") )) of $(grep -cE '^(ok|FAIL)' "$results") figures agree with the truth"
[ "$failures" -eq 0 ]
