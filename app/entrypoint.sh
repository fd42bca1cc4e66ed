#!/bin/sh
# Starts the sandbox's SSH server. The host keys are made on the first
# start into their own volume, so they survive a recreated container and
# the IDE never sees a changed host key.
set -eu

# "--host-ids UID:GID": the sandbox user takes the host user's IDs, so that
# on an engine that maps IDs one to one it reads and writes a shared folder
# as that user does. What the old IDs own in its home goes with it (links
# themselves are changed, never what they point to; the folders mounted
# below the home, shared folders, are never entered). This happens once: a
# restarted or recreated container has the IDs already.
move_home_files() {
  set --
  while read -r _ _ _ _ point _; do
    case "$point" in
      /home/ubuntu/*)
        point="$(printf '%b' "$point" | sed 's/[][*?\\]/\\&/g')"
        set -- "$@" -path "$point" -prune -o
        ;;
    esac
  done </proc/self/mountinfo
  find /home/ubuntu "$@" \( -uid "$old_uid" -o -gid "$old_gid" \) -exec chown -h ubuntu:ubuntu {} +
}

if [ "${1:-}" = "--host-ids" ]; then
  ids="${2:-}"
  uid="${ids%%:*}"
  gid="${ids#*:}"
  case "$uid:$gid" in
    *[!0-9:]* | :* | *: | *:*:*) echo "entrypoint: ignoring host IDs \"$ids\"" >&2 ;;
    *)
      old_uid="$(id -u ubuntu)"
      old_gid="$(id -g ubuntu)"
      if [ "$uid" != "$old_uid" ] || [ "$gid" != "$old_gid" ]; then
        sed -i "s/^ubuntu:\([^:]*\):[0-9]*:[0-9]*:/ubuntu:\1:$uid:$gid:/" /etc/passwd
        sed -i "s/^ubuntu:\([^:]*\):[0-9]*:/ubuntu:\1:$gid:/" /etc/group
        move_home_files || echo "entrypoint: the home folder's files could not all be moved to $uid:$gid" >&2
      fi
      ;;
  esac
fi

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
