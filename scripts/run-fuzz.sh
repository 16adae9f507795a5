#!/usr/bin/env bash
# Builds the libFuzzer targets with the `fuzz` preset and runs the reply assembly fuzzer for a
# bounded time. Exits non-zero when the fuzzer finds a crash or a broken invariant; the input
# that caused it is left in build/fuzz/artifacts/.
#
#   scripts/run-fuzz.sh [seconds]      (default 20; or FUZZ_SECONDS)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-${FUZZ_SECONDS:-20}}"
jobs="${FUZZ_BUILD_JOBS:-2}"
build="$root/build/fuzz"

cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target hmc_fuzz_rx -j "$jobs"

# New inputs go to a scratch corpus; the committed seeds stay as they are.
work="$build/corpus-rx"
artifacts="$build/artifacts"
mkdir -p "$work" "$artifacts"

echo "fuzzing hmc_fuzz_rx for ${seconds}s"
"$build/fuzz/hmc_fuzz_rx" "$work" "$root/fuzz/corpus" \
    -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=1024 \
    -artifact_prefix="$artifacts/" -print_final_stats=1
