#!/usr/bin/env bash
# The programs' windows against stock_window_bench's window of stock label and progress bar rows, fed by the
# same acquisition on the simulated device, in turn (the order swapped every round), 10 s each: every run's
# CPU (% of one core: the process, and its window thread alone, without the simulated device's thread) and
# the window thread's wake-ups, then the medians and the ratio stock / ours.
# Cases: voltstream at 1000 scans/s and voltscan polling, each at the stored size and with all 64 rows visible;
# rates-HEIGHT runs voltstream's window at 1000 and at 10,000 scans/s in turn instead, and the ratio is 10,000
# over 1000: how the window's cost grows with the rate.
#   xvfb-run -a -s '-screen 0 1280x1300x24' bench/window_cpu.sh [ROUNDS [CASE...]]
#     ROUNDS   default 5;  CASE: stream-268 stream-1200 scan-268 scan-1200 (default all), rates-268, rates-1200
#   BUILD=... selects the build folder (default build/default).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build/default}"
rounds="${1:-5}"
shift || true
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(stream-268 stream-1200 scan-268 scan-1200)
if [ -z "${DISPLAY:-}" ]; then
    echo "window_cpu: no X server (run it under xvfb-run -a -s '-screen 0 1280x1300x24')" >&2
    exit 1
fi
export KALVEX_SIM=
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Runs one bench, prints "CPU WAKES WINDOW-THREAD-CPU" from its output.
measure() {
    local try
    for try in 1 2 3; do
        "$@" >"$work/out" 2>"$work/err" || { cat "$work/out" "$work/err" >&2; exit 1; }
        # A stream that the device ended (the machine too busy for the library's thread) measured an idle
        # window: said, and run again.
        if grep -q 'says "' "$work/out" && ! grep -q 'says "Acquisition complete."' "$work/out"; then
            echo "  (a run whose stream the device ended, run again: $(grep -o 'says "[^"]*"' "$work/out"))" >&2
            continue
        fi
        break
    done
    local cpu wakes thread
    cpu=$(grep -o '[0-9.]*% of one core' "$work/out" | head -1 | sed 's/%.*//')
    wakes=$(grep 'wake-ups:' "$work/out" | grep -o 'window thread [0-9.]*' | awk '{ print $3 }')
    thread=$(grep 'CPU by thread:' "$work/out" | grep -o 'window thread [0-9.]*' | awk '{ print $3 }')
    echo "$cpu $wakes $thread"
}

# The median of column COLUMN of the runs recorded for WHO (ours or stock).
column_median() {
    awk -v c="$2" '{ print $c }' "$work/$1" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# "lowest to highest" of column COLUMN of the runs recorded for WHO.
column_range() {
    awk -v c="$2" '{ print $c }' "$work/$1" | sort -g | awk 'NR == 1 { low = $1 } { high = $1 } END {
        printf "%.2f to %.2f", low, high }'
}

for case in "${cases[@]}"; do
    kind="${case%-*}"
    height="${case#*-}"
    # "ours" and "stock" name the two sides; a rates case puts 10,000 scans/s in the stock side's place.
    names=(ours stock)
    if [ "$kind" = stream ]; then
        ours=("$build/bench/voltstream_bench" stream 1000 "$height")
        stock=("$build/bench/stock_window_bench" stream 1000 "$height")
        what="voltstream, 1000 scans/s x 64"
    elif [ "$kind" = rates ]; then
        ours=("$build/bench/voltstream_bench" stream 1000 "$height")
        stock=("$build/bench/voltstream_bench" stream 10000 "$height")
        what="voltstream at 1000 and at 10,000 scans/s x 64"
        names=(1000 10000)
    else
        ours=("$build/bench/voltscan_bench" cpu "$height" 10)
        stock=("$build/bench/stock_window_bench" scan "$height" 10)
        what="voltscan, polling every 45 ms"
    fi
    echo "== $what, window 512x$height, $rounds rounds of 10 s each"
    : >"$work/ours"
    : >"$work/stock"
    for round in $(seq "$rounds"); do
        if [ $((round % 2)) -eq 1 ]; then order=(ours stock); else order=(stock ours); fi
        for who in "${order[@]}"; do
            if [ "$who" = ours ]; then result=$(measure "${ours[@]}"); else result=$(measure "${stock[@]}"); fi
            echo "$result" >>"$work/$who"
            read -r cpu wakes thread <<<"$result"
            if [ "$who" = ours ]; then name=${names[0]}; else name=${names[1]}; fi
            printf '  round %d  %-5s  %6.2f%% of one core (window thread %.2f%%), window thread %s wake-ups/s\n' \
                "$round" "$name" "$cpu" "$thread" "$wakes"
        done
    done
    ours_cpu=$(column_median ours 1)
    stock_cpu=$(column_median stock 1)
    ours_thread=$(column_median ours 3)
    stock_thread=$(column_median stock 3)
    ours_wakes=$(column_median ours 2)
    stock_wakes=$(column_median stock 2)
    awk -v o="$ours_cpu" -v s="$stock_cpu" -v ot="$ours_thread" -v st="$stock_thread" -v ow="$ours_wakes" \
        -v sw="$stock_wakes" -v a="${names[0]}" -v b="${names[1]}" 'BEGIN {
        printf "  median: %s %.2f%%, %s %.2f%% of one core: %s / %s = %.2f\n", a, o, b, s, b, a, s / o
        printf "  median, the window thread alone: %s %.2f%%, %s %.2f%%: %s / %s = %.2f\n", a, ot, b, st, b, a, st / ot
        printf "  median window-thread wake-ups: %s %.1f/s, %s %.1f/s\n", a, ow, b, sw }'
    printf '  ranges: %s %s%% (window thread %s%%), %s %s%% (window thread %s%%)\n' "${names[0]}" \
        "$(column_range ours 1)" "$(column_range ours 3)" "${names[1]}" "$(column_range stock 1)" \
        "$(column_range stock 3)"
done
