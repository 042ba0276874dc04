#!/usr/bin/env bash
# Builds the libFuzzer target of the update-package reader with clang and runs it for a bounded
# time (seconds, default 60) on the seed packages in fuzz/corpus and the kept crash inputs in
# fuzz/regressions. A crash fails the script; its input is left in the build folder.
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
build_dir="$source_dir/build-fuzz"
bash "$source_dir/scripts/configure.sh" "$build_dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVM_BUILD_FUZZ=ON -DVM_BUILD_TESTS=OFF -DVM_BUILD_BENCH=OFF
cmake --build "$build_dir" --target fuzz_package_reader -j "$(nproc)"
work="$build_dir/fuzz-corpus"
mkdir -p "$work" "$build_dir/fuzz-artifacts"
"$build_dir/fuzz/fuzz_package_reader" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
  -artifact_prefix="$build_dir/fuzz-artifacts/" "$work" "$source_dir/fuzz/corpus" "$source_dir/fuzz/regressions"
