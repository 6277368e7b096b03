#!/usr/bin/env bash
# Installs the Debian packages that building and running Corvane need; with --test, also those
# that building and running the test suite need.
# Idempotent: when everything is already installed it only checks and returns.
set -euo pipefail

# What building and running the application needs.
PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-svg-dev
  qcoro-qt6-dev
  libnl-3-dev libnl-genl-3-dev libsystemd-dev
  libcurl4-openssl-dev libnghttp2-dev
  libssl-dev nlohmann-json3-dev
  libxcb1-dev
  iputils-ping fonts-dejavu-core
)

# What the test suite adds: test frameworks, local servers, a virtual display with trays (XEmbed
# ones, and a StatusNotifierItem watcher and host), a window manager and screenshots, a private bus
# with NetworkManager, namespaces, a German locale, the sanitizer and fuzzing compiler, the format
# check, the benchmarks' tools, and the Wi-Fi VM (qemu, its busybox initramfs, access points, a
# client and iw; the test fetches its kernel itself, by package name, without installing it), and
# for the application in that VM the clipboard and OCR to read its dashboard back.
if [ "${1:-}" = "--test" ]; then
  PACKAGES+=(
    libgtest-dev libgmock-dev googletest
    libmicrohttpd-dev nginx openssl
    iperf3 jq stress-ng
    iproute2 dbus network-manager
    xvfb xauth trayer xdotool
    haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils tint2 xfce4-panel openbox imagemagick
    desktop-file-utils
    locales-all
    clang libclang-rt-14-dev lld python3
    clang-format
    qemu-system-x86 busybox-static hostapd wpasupplicant iw
    xclip tesseract-ocr tesseract-ocr-eng
  )
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
