#!/usr/bin/env bash
# Installs what is missing, builds VorbixManager with its tests and runs every test through
# CTest: once in a normal build, then once more built with AddressSanitizer and
# UndefinedBehaviorSanitizer, while the update-package reader is fuzzed for a bounded time.
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$source_dir/scripts/install-deps.sh" --tests
jobs=$(nproc)

build() {
  local build_dir=$1; shift
  bash "$source_dir/scripts/configure.sh" "$build_dir" "$@"
  cmake --build "$build_dir" -j "$jobs"
}

# CTest runs every suite through tests/with-keyring.sh: each on a private session bus with a
# throw-away keyring of its own, never the user's. Each suite's time limit is set in
# tests/CMakeLists.txt.
run_tests() {
  (cd "$1" && ctest --output-on-failure -j "$jobs")
}

# Both builds carry line tables only (-g1): enough for the sanitizers' and a crash's stack
# traces, at a fraction of the time that full debugging information takes to build.
echo "== normal build"
build "$source_dir/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
run_tests "$source_dir/build-test"

echo "== sanitizer build"
build "$source_dir/build-asan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DVM_SANITIZE=ON \
  -DVM_BUILD_BENCH=OFF
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The fuzzing runs on one core beside the sanitizer suites; its output is shown after theirs.
fuzz_log=$(mktemp)
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 bash "$source_dir/scripts/fuzz.sh" "${VM_FUZZ_SECONDS:-30}" \
  >"$fuzz_log" 2>&1 &
fuzz_pid=$!
trap 'kill "$fuzz_pid" 2>/dev/null || true; rm -f "$fuzz_log"' EXIT

# Leaks are detected: a leak of the program's own code fails its suite. tests/lsan.supp names the
# few third-party allocations made once per process. Allocations are unwound through frame
# pointers only (the default): unwinding each one fully would more than double the run's time.
tests_status=0
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
LSAN_OPTIONS=suppressions=$source_dir/tests/lsan.supp:print_suppressions=0 \
  run_tests "$source_dir/build-asan" || tests_status=$?

echo "== fuzzing the package reader"
fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
cat "$fuzz_log"
if [ "$tests_status" -ne 0 ] || [ "$fuzz_status" -ne 0 ]; then
  exit 1
fi
