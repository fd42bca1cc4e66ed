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
  # Docker Engine with its CLI; the tests run a private daemon of their own
  docker.io
  # the Debian package (scripts/make-deb reads its dependencies)
  dpkg-dev
  # the Windows build of the core and its tests under Wine
  g++-mingw-w64-x86-64-posix wine64
  # tests
  debootstrap xvfb xauth chromium
  # the window tests on a small screen: a window manager, real key presses, xprop
  openbox xdotool x11-utils
  libx11-dev
  minisign openssl libssl-dev
)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# While packages install, no system service may start (docker.io would start
# a machine-wide dockerd): invoke-rc.d asks /usr/sbin/policy-rc.d, and 101
# means "not allowed". A policy file the machine had is put back afterwards.
policy=/usr/sbin/policy-rc.d
policy_saved=""
restore_policy() {
  if [ -n "$policy_saved" ]; then
    "${sudo_cmd[@]}" mv -f "$policy_saved" "$policy"
  else
    "${sudo_cmd[@]}" rm -f "$policy"
  fi
  policy_saved=""
}
block_services() {
  if [ -e "$policy" ] || [ -L "$policy" ]; then
    policy_saved="$("${sudo_cmd[@]}" mktemp /usr/sbin/.policy-rc.d.XXXXXX)"
    "${sudo_cmd[@]}" mv -f "$policy" "$policy_saved"
  fi
  trap restore_policy EXIT
  printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 755 "$policy"
}

apt_install() {
  echo "setup: installing $*" >&2
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  block_services
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"
  restore_policy
  trap - EXIT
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
