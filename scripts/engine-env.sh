# Sourced by the run and test scripts: points Podman at the repository's
# engine settings (runc, ulimits that fit this machine) unless the caller
# chose a file of its own.
_dorvex_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CONTAINERS_CONF="${CONTAINERS_CONF:-$_dorvex_root/tests/engine/containers.conf}"
unset _dorvex_root
