#!/usr/bin/env bash
# Installs what is missing, builds VorbixManager and starts it in the given directory
# (default: the current one). Further arguments go to the program.
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
start_dir=$(pwd)
if [ $# -gt 0 ]; then
  start_dir=$1
  shift
fi
bash "$source_dir/scripts/install-deps.sh"
cmake -S "$source_dir" -B "$source_dir/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVM_BUILD_TESTS=OFF >/dev/null
cmake --build "$source_dir/build" --target vorbixmanager -j "$(nproc)"
cd "$start_dir"
exec "$source_dir/build/vorbixmanager" "$@"
