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
  # the Debian package (scripts/make-deb reads its dependencies)
  dpkg-dev
  # the Windows build of the core and its tests under Wine
  g++-mingw-w64-x86-64-posix wine64
  # tests
  debootstrap xvfb xauth chromium
  libx11-dev
  minisign openssl libssl-dev
)

apt_install() {
  echo "setup: installing $*" >&2
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  apt_install "${missing[@]}"
fi

# The page and window tests run on Node.js. A machine that has no node gets
# Debian's; one that has its own (with npm) keeps it.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  apt_install nodejs npm
fi
