#!/bin/sh
# Starts the sandbox's SSH server. The host keys are made on the first
# start into their own volume, so they survive a recreated container and
# the IDE never sees a changed host key.
set -eu

keys=/etc/ssh/host_keys
mkdir -p "$keys"
chmod 700 "$keys"
for type in ed25519 rsa; do
  key="$keys/ssh_host_${type}_key"
  if [ ! -s "$key" ]; then
    rm -f "$key" "$key.pub"
    ssh-keygen -q -t "$type" -N "" -C "" -f "$key"
  fi
done

# A new home volume is seeded from the image; make sure the user owns it.
chown ubuntu:ubuntu /home/ubuntu
install -d -m 700 -o ubuntu -g ubuntu /home/ubuntu/.ssh

mkdir -p /run/sshd
chmod 755 /run/sshd
exec /usr/sbin/sshd -D -e
