#!/usr/bin/env bash
# Installs what is missing, builds VorbixManager with its tests and runs every test through
# CTest: once in a normal build, then once more built with AddressSanitizer and
# UndefinedBehaviorSanitizer; last the update-package reader is fuzzed for a bounded time.
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$source_dir/scripts/install-deps.sh" --tests
jobs=$(nproc)

run_suite() {
  local build_dir=$1; shift
  cmake -S "$source_dir" -B "$build_dir" "$@" >/dev/null
  cmake --build "$build_dir" -j "$jobs"
  # CTest runs every suite through tests/with-keyring.sh: each on a private session bus with a
  # throw-away keyring of its own, never the user's. Each suite's time limit is set in
  # tests/CMakeLists.txt.
  (cd "$build_dir" && ctest --output-on-failure -j "$jobs")
}

echo "== normal build"
run_suite "$source_dir/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== sanitizer build"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Leaks are detected: a leak of the program's own code fails its suite. tests/lsan.supp names the
# few third-party allocations made once per process. Allocations are unwound through frame
# pointers only (the default): unwinding each one fully would more than double the run's time.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
LSAN_OPTIONS=suppressions=$source_dir/tests/lsan.supp:print_suppressions=0 \
  run_suite "$source_dir/build-asan" -DCMAKE_BUILD_TYPE=Debug -DVM_SANITIZE=ON -DVM_BUILD_BENCH=OFF
echo "== fuzzing the package reader"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 bash "$source_dir/scripts/fuzz.sh" "${VM_FUZZ_SECONDS:-30}"
