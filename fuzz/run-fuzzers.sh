#!/usr/bin/env bash
# Builds the fuzz targets with clang into BUILD_DIR (default build/fuzz) and runs each for FUZZ_SECONDS
# (default 30). Fails if a target does not build or finds anything; the input is then in BUILD_DIR/findings.
#   fuzz/run-fuzzers.sh [BUILD_DIR [TARGET...]]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="$(realpath -m "${1:-$root/build/fuzz}")"
shift $(( $# > 0 ? 1 : 0 ))
seconds="${FUZZ_SECONDS:-30}"

cxx="$(command -v clang++ || command -v clang++-14 || true)"
cc="$(command -v clang || command -v clang-14 || true)"
if [ -z "$cxx" ] || [ -z "$cc" ]; then
    echo "run-fuzzers: clang is not installed (Debian: clang-14 libclang-rt-14-dev)" >&2
    exit 1
fi
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "${launcher[@]}"
fi
cmake --build "$build" -j2

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
mkdir -p "$build/corpus" "$build/findings" "$build/logs"
failed=()

# fuzz NAME [OPTION | SEED_FOLDER]...: new inputs go to the target's own corpus, the first folder given, so
# the seed folders stay as they are.
fuzz() {
    local name="$1"
    shift
    if [ ${#selected[@]} -gt 0 ] && [[ " ${selected[*]} " != *" $name "* ]]; then
        return 0
    fi
    local corpus="$build/corpus/$name" log="$build/logs/$name.log" result="ok"
    mkdir -p "$corpus"
    if ! "$build/$name" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$name-" "$corpus" "$@" >"$log" 2>&1; then
        result="FAILED (see $log)"
        failed+=("$name")
    fi
    local runs coverage
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    coverage="$(grep -Eo 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[^ ]+' "$log" | tail -n 1 || true)"
    printf '%-24s %s: %s runs in %s s, %s\n' "$name" "$result" "${runs:-?}" "$seconds" \
        "${coverage:-no coverage line}"
}

selected=("$@")
# A configuration line may be 4096 bytes long, longer than libFuzzer's default input.
fuzz config_fuzzer -dict="$here/config.dict" -max_len=12288 "$root/simulator/examples" "$here/seeds/config"
fuzz calibration_fuzzer -dict="$here/calibration.dict" "$root/simulator/examples" "$here/seeds/calibration"
fuzz stream_callback_fuzzer
fuzz volts_text_fuzzer "$here/seeds/volts_text"
fuzz repair_fuzzer -max_len=65536 "$here/seeds/repair"

if [ ${#failed[@]} -gt 0 ]; then
    echo "run-fuzzers: findings or failures in: ${failed[*]}" >&2
    exit 1
fi
