#!/usr/bin/env bash
# Installs the build into a temporary prefix and starts the installed executable: it finds the
# network-quality tool in its libexec folder, and the desktop entry and icon are where the
# desktop's application menu looks. Nothing starts by itself at login.
set -euo pipefail
build="$1"
source "$(dirname "$0")/session_lib.sh"
new_scratch

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
id=$(sed -n 's/^CORVANE_BUNDLE_IDENTIFIER:STRING=//p' "$build/CMakeCache.txt")

for file in bin/corvane libexec/corvane/corvane-networkquality; do
  [ -x "$prefix/$file" ] || { echo "FAIL: $file not installed"; find "$prefix"; exit 1; }
done
desktop="$prefix/share/applications/$id.desktop"
[ -f "$desktop" ] || { echo "FAIL: no desktop entry"; find "$prefix"; exit 1; }
grep -qx "Exec=corvane" "$desktop" || { echo "FAIL: the entry does not start corvane"; cat "$desktop"; exit 1; }
grep -qx "Icon=$id" "$desktop" || { echo "FAIL: the entry names another icon"; cat "$desktop"; exit 1; }
[ -f "$prefix/share/icons/hicolor/scalable/apps/$id.svg" ] || { echo "FAIL: no hicolor icon"; find "$prefix"; exit 1; }
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi
if find "$prefix" -path '*autostart*' | grep -q .; then echo "FAIL: an autostart entry was installed"; exit 1; fi
if [ -e "$prefix/bin/corvane-networkquality" ]; then echo "FAIL: the tool landed in bin"; exit 1; fi

# Runs the installed executable headless until it has launched, and keeps what it printed.
run_installed() {
  local out="$1"
  make_home "$work/home"
  use_home "$work/home"
  QT_QPA_PLATFORM=offscreen "$prefix/bin/corvane" >"$out" 2>&1 &
  local pid=$!
  wait_for 'grep -q "Corvane launched" "$work/home/Library/Logs/Corvane/app.log" 2>/dev/null' ||
    { echo "FAIL: the installed executable did not launch"; cat "$out"; kill "$pid"; exit 1; }
  kill -TERM "$pid"
  wait "$pid" || true
  rm -rf "$work/home"
}

touch "$prefix/bin/dev.txt"  # its launch line goes to app.log
run_installed "$work/installed.out"
if grep -q "network-quality tool is missing" "$work/installed.out"; then
  echo "FAIL: the installed executable did not find its tool"; cat "$work/installed.out"; exit 1
fi
# Without the tool the same executable says where it looked.
rm "$prefix/libexec/corvane/corvane-networkquality"
run_installed "$work/without.out"
grep -q "network-quality tool is missing (looked for $prefix/bin/corvane-networkquality and $prefix/libexec/corvane/corvane-networkquality)" "$work/without.out" ||
  { echo "FAIL: a missing tool went unnoticed"; cat "$work/without.out"; exit 1; }
echo "install test passed"
