#!/usr/bin/env bash
# Installs the Debian packages that building and running VorbixManager need; with --tests also
# those its tests need. Idempotent: only packages that are not installed yet are fetched.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates
  qtbase5-dev libgit2-dev libsecret-1-dev
)
if [ "${1:-}" = "--tests" ]; then
  # a private session bus with a keyring, and a local git server over HTTP and HTTPS
  packages+=(dbus dbus-bin gnome-keyring lighttpd lighttpd-mod-openssl openssl procps)
  # a small disk of a test's own: a tmpfs mounted in a mount namespace (unshare, mount)
  packages+=(util-linux mount)
  # the test builds run through Ninja, which compiles an area while the areas below it link
  packages+=(ninja-build)
  # the update-package reader's fuzz target: clang with libFuzzer
  packages+=(clang libclang-rt-dev)
fi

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

# The tests start lighttpd themselves on loopback ports; the system service that the package
# enables on installation is not wanted, so one that this script installed is stopped again.
if [[ " ${missing[*]} " == *" lighttpd "* ]] && command -v systemctl >/dev/null \
    && [ -d /run/systemd/system ]; then
  "${as_root[@]}" systemctl disable --now lighttpd >/dev/null 2>&1 || true
fi
