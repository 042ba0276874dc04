#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing VorbixManager need.
# Idempotent: only packages that are not installed yet are fetched.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates
  qtbase5-dev libgit2-dev libsecret-1-dev
  # tests: private session bus with a keyring, a local git server over HTTP and HTTPS
  dbus dbus-bin gnome-keyring lighttpd openssl procps
  # the package reader's fuzz target: clang with libFuzzer
  clang libclang-rt-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Installing ${missing[*]} needs root or sudo." >&2; exit 1; }
  as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
