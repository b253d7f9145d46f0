#!/usr/bin/env bash
# Builds the soak programs in a configured build folder (default build/default) and runs them: voltstream's
# window through Go/Stop cycles and closes mid-stream, then the hand-off under a million bursts of posts.
#   tests/soak/run-soak.sh [BUILD_DIR [CYCLES [CLOSES [BURSTS]]]]    default 1000 cycles, 100 closes, 1000000
# In a sanitizer build, the sanitizers stop it at their first finding.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/default}"
cycles="${2:-1000}"
closes="${3:-100}"
bursts="${4:-1000000}"

if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "run-soak: $build is not a configured build folder (make configure, or cmake --preset NAME)" >&2
    exit 1
fi
cmake --build "$build" -j2 --target voltstream_soak handoff_stress

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
"$build/tests/soak/voltstream_soak" "$cycles" "$closes"
exec "$build/tests/soak/handoff_stress" "$bursts"
