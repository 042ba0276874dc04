#!/usr/bin/env bash
# Runs a command on a private session bus of its own with an unlocked, empty keyring (the
# Secret Service of gnome-keyring) and HOME in a temporary directory, so no test ever touches a
# user's keyring or settings. Every run gets its own bus and keyring: suites that CTest runs in
# parallel never see each other's entries.
#
#   bash tests/with-keyring.sh COMMAND [ARGUMENTS...]
set -euo pipefail

if [ "${1:-}" != "--on-private-bus" ]; then
  exec dbus-run-session -- bash "${BASH_SOURCE[0]}" --on-private-bus "$@"
fi
shift

test_home=$(mktemp -d)
keyring_pid=
cleanup() {
  if [ -n "$keyring_pid" ]; then kill "$keyring_pid" 2>/dev/null || true; fi
  rm -rf "$test_home"
}
trap cleanup EXIT

export HOME=$test_home XDG_DATA_HOME=$test_home/.local/share XDG_CONFIG_HOME=$test_home/.config
export XDG_CACHE_HOME=$test_home/.cache XDG_RUNTIME_DIR=$test_home/runtime
mkdir -p "$XDG_DATA_HOME/keyrings" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The process that owns the Secret Service name; empty (not a failure) while nobody owns it yet.
owner_pid() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
    awk '{print $2}' || true
}

if command -v gnome-keyring-daemon >/dev/null; then
  # The daemon reads the unlock password (non-empty) on standard input, creates the "login"
  # keyring with it as the default collection and prints the variables to export.
  if keyring_env=$(printf '%s' 'vorbix-test-keyring' | gnome-keyring-daemon --unlock --components=secrets); then
    eval "$keyring_env"
    export GNOME_KEYRING_CONTROL
    # The daemon claims the name a moment after it started; on a busy machine that moment can
    # last seconds. The loop ends as soon as the name is owned.
    for _ in $(seq 300); do
      keyring_pid=$(owner_pid)
      [ -n "$keyring_pid" ] && break
      sleep 0.1
    done
  fi
fi
if [ -z "$keyring_pid" ]; then
  echo "with-keyring.sh: no Secret Service on the private bus; credential tests will fail" >&2
fi

# Tests that use the store check this before they touch it.
export VM_PRIVATE_KEYRING=1
"$@"
