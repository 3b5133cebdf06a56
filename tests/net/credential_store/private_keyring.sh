#!/usr/bin/env bash
# Runs a command in a D-Bus session of its own with a fresh, unlocked gnome-keyring, for tests that
# lock the keyring: the shared one of scripts/with-services stays untouched. There is no display in
# the session, so an unlock prompt fails at once instead of waiting for a user.
#   private_keyring.sh COMMAND...
set -uo pipefail
dir=$(mktemp -d -t kestrove-keyring.XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir -m 700 "$dir/runtime" "$dir/data" "$dir/home"
printf %s private-keyring > "$dir/pw"
unset DISPLAY WAYLAND_DISPLAY
export XDG_RUNTIME_DIR="$dir/runtime" XDG_DATA_HOME="$dir/data" HOME="$dir/home"
dbus-run-session -- bash -c '
  out="$1"; shift
  gnome-keyring-daemon --foreground --unlock --components=secrets <"$out/pw" >"$out/keyring.env" 2>"$out/keyring.log" &
  keyring_pid=$!
  for i in $(seq 1 100); do
    dbus-send --session --dest=org.freedesktop.DBus --print-reply=literal /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
    sleep 0.05
  done
  "$@"; status=$?
  kill "$keyring_pid" 2>/dev/null; wait "$keyring_pid" 2>/dev/null
  exit $status' private-keyring "$dir" "$@" 2>"$dir/session.log"
status=$?
[ $status -eq 0 ] || cat "$dir/session.log" >&2
exit $status
