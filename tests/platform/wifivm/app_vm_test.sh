#!/usr/bin/env bash
# The whole application over a real Wi-Fi stack: Debian's kernel under qemu with mac80211_hwsim, an
# access point and router in a namespace of their own, an "internet" namespace behind them with the
# network-quality test server, a resolver and captive-portal hosts, and Corvane on the station under
# Xvfb and trayer (app_guest.sh). Its figures are then held against the truth taken in the same
# guest (app_check.sh).
#   app_vm_test.sh CACHE_DIR CORVANE NETWORKQUALITY NQ_SINK [TIMEOUT_SECONDS]
# CORVANE_VM_OPEN_CASE=0 leaves out the open network (the same station joining an access point
# without security, whose pill must say "Open").
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../../.." && pwd)"
cache="${1:?usage: app_vm_test.sh CACHE_DIR CORVANE NETWORKQUALITY NQ_SINK [TIMEOUT]}"
limit="${5:-1200}"
bash "$here/prepare.sh" "$cache"
results="$cache/app-run"
rm -rf "$results"
mkdir -p "$results/repo/tests/app" "$results/repo/tools/networkquality/testserver"
# Everything the guest runs goes in with the results: the guest's /tmp is its own, and a build or a
# checkout may live there.
cp "$(realpath "${2:?corvane}")" "$results/corvane"
cp "$(realpath "${3:?networkquality}")" "$results/corvane-networkquality"
cp "$(realpath "${4:?nq sink}")" "$results/corvane-nq-sink"
cp "$repo/tests/app/session_lib.sh" "$results/repo/tests/app/"
cp "$repo/tools/networkquality/testserver/nq-testserver.sh" "$results/repo/tools/networkquality/testserver/"
start=$SECONDS
status=0
CORVANE_VM_RADIOS=2 CORVANE_VM_MEMORY=2048 bash "$here/run.sh" "$cache" "$here/app_guest.sh" "$results" "$limit" -- \
  REPO=/run/out/repo APP=/run/out/corvane TOOL=/run/out/corvane-networkquality SINK=/run/out/corvane-nq-sink \
  "OPEN_CASE=${CORVANE_VM_OPEN_CASE:-1}" "ASAN_OPTIONS=${ASAN_OPTIONS:-}" "UBSAN_OPTIONS=${UBSAN_OPTIONS:-}" ||
  status=$?
cat "$results/steps.txt" 2>/dev/null || true
if [ "$status" -ne 0 ]; then
  echo "FAIL: the VM did not finish (qemu status $status); its console:"
  tail -n 30 "$results/console.log" 2>/dev/null || true
  exit 1
fi
if ! grep -q '^done$' "$results/steps.txt" 2>/dev/null || grep -q ' STOP ' "$results/steps.txt"; then
  echo "FAIL: the guest script did not finish; its output:"
  tail -n 30 "$results/guest.log" 2>/dev/null || true
  exit 1
fi
bash "$here/app_check.sh" "$results" || { echo "details in $results"; exit 1; }
echo "whole run: $((SECONDS - start)) s"
