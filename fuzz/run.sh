#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer and
# libFuzzer) in build-fuzz/ and runs each for the given seconds (default 60) on a copy of
# its corpus. fuzz_rtf also aborts on an input whose reading and layout take longer than
# RTF_BUDGET_MS (default 1000); slow inputs are reported on the way. Exits non-zero when a target finds a fault; crash inputs are left in
# build-fuzz/findings/.
#   fuzz/run.sh [seconds] [target ...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_rtf fuzz_int16 fuzz_settings_file)

BUILD_DIR="$root/build-fuzz" \
CMAKE_ARGS="-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DRUDUZUDE_FUZZ=ON -DRUDUZUDE_SANITIZE=ON -DBUILD_TESTING=OFF" \
    "$root/scripts/setup.sh" clang libclang-rt-14-dev

mkdir -p "$root/build-fuzz/findings"
for target in "${targets[@]}"; do
    corpus="$root/build-fuzz/corpus-${target#fuzz_}"
    mkdir -p "$corpus"
    cp -n "$root/fuzz/corpus/${target#fuzz_}/"* "$corpus/" 2>/dev/null || true
    echo "== $target for ${seconds}s"
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$root/build-fuzz/fuzz/$target" -max_total_time="$seconds" -max_len="${MAX_LEN:-1024}" \
        -timeout=10 -report_slow_units=2 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$root/build-fuzz/findings/$target-" "$corpus" 2>&1 |
        grep -E "^#[0-9]+.*DONE|stat::number_of_executed_units|ERROR|SUMMARY|Test unit written|Slowest unit|over the budget" || true
    if ls "$root/build-fuzz/findings/$target-"* >/dev/null 2>&1; then
        echo "$target found a fault: see build-fuzz/findings/" >&2
        exit 1
    fi
done
