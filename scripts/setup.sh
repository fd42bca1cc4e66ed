#!/usr/bin/env bash
# Installs the Debian packages that the build, the program and the tests need.
# Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config
  nlohmann-json3-dev libasio-dev
  libgtest-dev libgmock-dev googletest
  libcurl4-openssl-dev libsodium-dev
  # the window
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools
  qt6-webchannel-dev libqt6webenginecore6-bin libgl-dev
  fonts-noto-core fonts-noto-mono
  # the container engine and what the sandboxes need on the host
  podman runc uidmap slirp4netns netavark aardvark-dns iptables
  openssh-client
  # tests
  debootstrap xvfb xauth chromium
  libx11-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "setup: node and npm are required (Debian: nodejs npm)" >&2
  exit 1
fi
