#!/usr/bin/env bash
# Configures a build folder of VorbixManager with CMake's Ninja generator, which compiles an area
# of the engine while the areas below it are still building. A folder made with another generator
# (make, by an older version of these scripts) is made anew: CMake refuses to switch a folder's
# generator.
#
#   bash scripts/configure.sh BUILD_DIR [CMAKE_ARGUMENTS...]
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$1
shift
if [ -f "$build_dir/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$build_dir/CMakeCache.txt"; then
  rm -rf "$build_dir"
fi
cmake -G Ninja -S "$source_dir" -B "$build_dir" "$@" >/dev/null
