#!/usr/bin/env bash
# Runs the equivalence suite (verify, reset and switch against git's command line on randomly
# damaged copies of a 6,000-file container) with many seeds instead of CI's few.
#
#   bench/equivalence.sh [BUILD_DIR] [SEEDS] [FIRST_SEED]
#
# BUILD_DIR defaults to build-test (built with the tests), SEEDS to 200, FIRST_SEED to 1. Every
# seed prints its number; a failing one prints the damage it did and the first differences, and
# "VM_EQUIV_FIRST_SEED=<seed> VM_EQUIV_SEEDS=1" repeats exactly that seed.
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-$source_dir/build-test}
export VM_EQUIV_SEEDS=${2:-200}
export VM_EQUIV_FIRST_SEED=${3:-1}
export QT_QPA_PLATFORM=offscreen GIT_CONFIG_NOSYSTEM=1
# QtTest's limit covers all seeds of the run together; many seeds take long.
export QTEST_FUNCTION_TIMEOUT=${QTEST_FUNCTION_TIMEOUT:-86400000}
exec "$build_dir/tests/tst_equivalence" -maxwarnings 0
