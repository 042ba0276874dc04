#!/usr/bin/env bash
# Runs a command with an unlocked, empty keyring on the current (private) session bus and with
# HOME in a temporary directory, so no test ever touches a user's keyring or settings.
set -euo pipefail
test_home=$(mktemp -d)
trap 'kill "${GNOME_KEYRING_PID:-}" 2>/dev/null || true; rm -rf "$test_home"' EXIT
export HOME=$test_home XDG_DATA_HOME=$test_home/.local/share XDG_CONFIG_HOME=$test_home/.config
export XDG_CACHE_HOME=$test_home/.cache
mkdir -p "$XDG_DATA_HOME/keyrings"
if command -v gnome-keyring-daemon >/dev/null; then
  eval "$(printf 'test-unlock' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID 2>/dev/null || true
fi
"$@"
