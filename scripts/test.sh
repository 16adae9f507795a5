#!/usr/bin/env bash
# Installs, builds and runs the whole test suite; exits non-zero on any failure.
#   1. the default build: unit, serial (pseudo-terminal), simulator, GUI (offscreen), network
#      (namespaces, as root) and end-to-end tests
#   2. the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, less the ones that
#      drive a real browser or MQTT broker (labels browser, broker): their own code is the same
#   3. the reply-path fuzz target for a bounded time
#   4. the Debian package: built from the default build and checked without installing it
#
#   scripts/test.sh [--no-install] [--no-package]
#
# --no-install    installs nothing (as HMC_SKIP_INSTALL=1); what is missing then fails or skips
# --no-package    leaves out step 4 (as HMC_SKIP_PACKAGE=1)
# FUZZ_SECONDS    how long the fuzzer runs (default 20)
# CI=true         a test skipped because a tool is missing fails instead
# Nothing is installed or removed but the build's own packages (scripts/install-deps.sh), and
# the tests write only into folders of their own (build/*/test-home, temporary folders).
# Every skipped test is listed with its reason; the last line counts the tests of steps 1 and
# 2: "N passed, N failed, N skipped".
set -euo pipefail
cd "$(dirname "$0")/.."
for arg in "$@"; do
  case "$arg" in
    --no-install) export HMC_SKIP_INSTALL=1 ;;
    --no-package) export HMC_SKIP_PACKAGE=1 ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "test.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

started=$SECONDS
# Each step's header says how long the run has taken so far.
step() { printf '== %s (after %d min %02d s)\n' "$1" $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60)); }

step "packages"
scripts/install-deps.sh
jobs=$(nproc)
# ccache keys on paths relative to this clone, so another clone of the same code hits the cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

reports=()
summary() { python3 scripts/ctest-summary.py "${reports[@]}"; }
# run_ctest PRESET: runs the preset's tests with a JUnit report; on a failure, prints the
# summary so far and stops.
run_ctest() {
  local preset=$1 report=$PWD/build/$1/test-report.xml rc=0
  rm -f "$report"
  reports+=("$preset=$report")
  ctest --preset "$preset" -j "$jobs" --output-junit "$report" || rc=$?
  if [ "$rc" != 0 ]; then
    step "summary"
    summary || true
    exit "$rc"
  fi
}

step "default build"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
run_ctest default

step "sanitizers"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest asan

step "fuzzing"
scripts/run-fuzz.sh "${FUZZ_SECONDS:-20}"

if [ "${HMC_SKIP_PACKAGE:-0}" != 1 ]; then
  step "package"
  scripts/package.sh
fi

step "summary"
summary
