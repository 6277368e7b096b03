#!/usr/bin/env bash
# The Linux Wi-Fi layer on a real kernel: Debian's 6.1 kernel under qemu with mac80211_hwsim radios,
# hostapd access points and wpa_supplicant, checked against iw and wpa_cli (guest.sh).
#   wifi_vm_test.sh CACHE_DIR PROBE [TIMEOUT_SECONDS]
# The kernel is prepared once per cache folder; the one bound is the VM's whole run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cache="${1:?usage: wifi_vm_test.sh CACHE_DIR PROBE [TIMEOUT]}"
probe="$(realpath "${2:?probe executable}")"
limit="${3:-900}"
bash "$here/prepare.sh" "$cache"
results="$cache/run"
rm -rf "$results"
status=0
# The probe goes in with the results: the guest's /tmp is its own, and a build may live there.
mkdir -p "$results"
cp "$probe" "$results/corvane-wifi-probe"
bash "$here/run.sh" "$cache" "$here/guest.sh" "$results" "$limit" -- "PROBE=/run/out/corvane-wifi-probe" \
  "ASAN_OPTIONS=${ASAN_OPTIONS:-}" "UBSAN_OPTIONS=${UBSAN_OPTIONS:-}" || status=$?
cat "$results/results.txt" 2>/dev/null || true
if [ "$status" -ne 0 ]; then
  echo "FAIL: the VM did not finish (qemu status $status); its console:"
  tail -n 30 "$results/console.log" 2>/dev/null || true
  exit 1
fi
if ! grep -q '^done$' "$results/results.txt" 2>/dev/null; then
  echo "FAIL: the guest script did not finish; its output:"
  tail -n 30 "$results/guest.log" 2>/dev/null || true
  exit 1
fi
cat "$results/notes.txt" 2>/dev/null || true
failures="$(grep -c '^FAIL' "$results/results.txt" || true)"
checks="$(grep -cE '^(ok|FAIL)' "$results/results.txt" || true)"
echo "Wi-Fi VM: $((checks - failures)) of $checks checks agree with the kernel (details in $results)"
[ "$failures" -eq 0 ]
