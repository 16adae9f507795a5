#!/usr/bin/env bash
# Installs, builds and runs the whole test suite; exits non-zero on any failure.
#   1. the default build: unit, serial (pseudo-terminal), simulator, GUI (offscreen) and
#      end-to-end tests
#   2. the same tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   3. the reply-path fuzz target for a bounded time
#   4. the Debian package: built from the default build, checked, installed and removed
#      (HMC_SKIP_PACKAGE=1 leaves it out)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
# ccache keys on paths relative to this clone, so another clone of the same code hits the cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

echo "== default build"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

echo "== sanitizers"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -j "$jobs"

echo "== fuzzing"
scripts/run-fuzz.sh "${FUZZ_SECONDS:-20}"

if [ "${HMC_SKIP_PACKAGE:-0}" != 1 ]; then
  echo "== package"
  scripts/package.sh
fi
echo "all tests passed"
