#!/usr/bin/env bash
# Runs the equivalence suite (verify, reset and switch against git's command line on randomly
# damaged copies of a 6,000-file container) with many seeds that CI does not run (CI runs seeds
# 1 to 3).
#
#   bench/equivalence.sh [BUILD_DIR] [SEEDS] [FIRST_SEED]
#
# BUILD_DIR defaults to build-test (built with the tests), SEEDS to 200, FIRST_SEED to 1000.
# The seeds take the container's shapes in turn: the plain kit and one shaped like a real
# toolchain (large libraries, links, ignored build outputs spread over its folders, a nested
# repository); VM_EQUIV_SHAPES (default "kit,toolchain") chooses them.
# VM_EQUIV_KINDS and VM_EQUIV_SKIP_KINDS choose the kinds of damage (names separated by commas,
# see tests/tst_equivalence.cpp); VM_EQUIV_ANSWER_SECONDS bounds the wait for each request.
# Every seed prints its number and the kinds of its damage; a failing one prints the damage it
# did and the first differences, and "VM_EQUIV_FIRST_SEED=<seed> VM_EQUIV_SEEDS=1" repeats exactly
# that seed. At the end come the failed seeds and how many verifications and checkouts over all
# seeds took the threaded and the narrowed paths.
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-$source_dir/build-test}
export VM_EQUIV_SEEDS=${2:-200}
export VM_EQUIV_FIRST_SEED=${3:-1000}
export VM_EQUIV_SHAPES=${VM_EQUIV_SHAPES:-kit,toolchain}
export QT_QPA_PLATFORM=offscreen GIT_CONFIG_NOSYSTEM=1
# QtTest's limit covers all seeds of the run together; many seeds take long.
export QTEST_FUNCTION_TIMEOUT=${QTEST_FUNCTION_TIMEOUT:-86400000}

log=$(mktemp)
trap 'rm -f "$log"' EXIT
set +e
"$build_dir/tests/tst_equivalence" -maxwarnings 0 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e

echo
echo "=== seeds $VM_EQUIV_FIRST_SEED to $((VM_EQUIV_FIRST_SEED + VM_EQUIV_SEEDS - 1))"
grep -E '^FAIL!  : TestEquivalence::sameAsGit' "$log" | sed 's/^FAIL!  : TestEquivalence::sameAsGit/failed:/' || true
if grep -q 'fast paths over' "$log"; then
    grep 'fast paths over' "$log" | sed 's/^.*fastPathsRan() //'
    grep -E '^FAIL!  : TestEquivalence::fastPathsRan' "$log" || true
else
    # A crash or a request without an answer ends the run early.
    echo "the run ended early (exit status $status) in:"
    grep -E 'equivalence seed [0-9]+:' "$log" | tail -n 1 | sed 's/^.*equivalence/  equivalence/'
fi
exit "$status"
