#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Corvane needs.
# Idempotent: when everything is already installed it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-svg-dev
  qcoro-qt6-dev
  libnl-3-dev libnl-genl-3-dev libsystemd-dev
  libcurl4-openssl-dev
  libssl-dev nlohmann-json3-dev libmicrohttpd-dev
  libgtest-dev libgmock-dev googletest
  nginx openssl
  iperf3 jq stress-ng
  iputils-ping iproute2 dbus
  network-manager
  libxcb1-dev
  xvfb xauth trayer xdotool fonts-dejavu-core
  desktop-file-utils
  locales-all
  clang libclang-rt-14-dev python3
)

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
