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
# Below the home folder everything is the user's, so it is made as the user:
# root following a link planted there would change another file. A failure
# here must not keep sshd from starting.
chown ubuntu:ubuntu /home/ubuntu
setpriv --reuid=ubuntu --regid=ubuntu --init-groups install -d -m 700 /home/ubuntu/.ssh ||
  echo "entrypoint: /home/ubuntu/.ssh could not be made" >&2

mkdir -p /run/sshd
chmod 755 /run/sshd
exec /usr/sbin/sshd -D -e
