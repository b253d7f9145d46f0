#!/usr/bin/env bash
# Recording's cost, measured on whole processes (run from anywhere; BUILD defaults to build/default):
#   bench/recording_bench.sh cpu [ROUNDS]   headless voltstream recording 1000 scans/s x 64 channels to HDF5
#                                           for 10 s, and sigrok-cli recording 64 analog channels at 1000
#                                           samples/s from its demo driver to a session file for 10 s, in turn
#                                           (default 3 rounds): CPU of each as % of one core, and the ratio
#   bench/recording_bench.sh rate           10,000 scans/s x 64 channels for 30 s to each format: scans
#                                           written and dropped, CPU, file size
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build/default}"
voltstream="$build/voltstream/voltstream"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export KALVEX_SIM=

# Prints user+system CPU as % of one core over the wall time of the command.
cpu_percent() {
    /usr/bin/time -f "%U %S %e" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    awk 'END { printf "%.2f", 100 * ($1 + $2) / $3 }' "$work/time"
}

case "${1:-cpu}" in
cpu)
    rounds="${2:-3}"
    for round in $(seq "$rounds"); do
        ours=$(cpu_percent "$voltstream" --headless --quiet --duration 10 --record "$work/run.h5" --force)
        theirs=$(cpu_percent sigrok-cli --driver demo:analog_channels=64:logic_channels=0 --config samplerate=1000 \
            --time 10s -o "$work/demo.sr")
        awk -v r="$round" -v a="$ours" -v b="$theirs" \
            'BEGIN { printf "round %d: voltstream to HDF5 %.2f%% of a core, sigrok-cli to a session %.1f%%: %.0f times less\n", r, a, b, b / a }'
    done
    ;;
rate)
    for ext in csv h5 sr; do
        status=0
        /usr/bin/time -f "%U %S %e" -o "$work/time" \
            "$voltstream" --headless --rate 10000 --duration 30 --record "$work/run.$ext" --force \
            2>"$work/err" || status=$?
        cpu=$(awk 'END { printf "%.1f", 100 * ($1 + $2) / $3 }' "$work/time")
        size=$(du -m "$work/run.$ext" | cut -f1)
        echo ".$ext: exit $status, ${cpu}% of a core, ${size} MB; $(tail -1 "$work/err")"
        rm -f "$work/run.$ext"
    done
    ;;
*)
    sed -n '2,9p' "$0" >&2
    exit 2
    ;;
esac
