#!/usr/bin/env bash
# The chart's CPU under one X server: at each rate, in turn (the order rotated every round), 10 s each:
#   closed  voltstream's window streaming RATE scans/s x 64, its chart closed    (voltstream_bench stream --paced)
#   chart   the same with the chart open at 1200x800 on its 10 s span           (... stream --chart)
# Both runs ask the device for RATE, as a run at that rate does: blocks of half a second's 64th, and a chart
# that knows the rate its span and axis show.
#   stock   64 QLineSeries lanes in one stock chart, 1200x800, 10 s, fed the same scans at the same frame
#           rate                                                                 (stock_chart_bench)
#   floor   a bare 1200x800 window that scrolls by 4 pixels at the chart's frame rate and paints the strip
#           that comes in, no device and no trace: what any chart moving at that rate pays
#                                                                                (floor_bench scroll)
# Every run's CPU (% of one core: the process's user + system time over the wall time, and its window
# thread's alone), then per side the median and range, and the ratios chart / closed and stock / chart.
#   xvfb-run -a -s '-screen 0 1920x1200x24' bench/chart_cpu.sh [ROUNDS [RATE...]]
#     ROUNDS   default 5;  RATE  scans/s, default 1000 10000
#   SIDES="closed stock" measures only those sides (default: closed chart stock floor);
#   BUILD=... selects the build folder (default build/default).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build/default}"
rounds="${1:-5}"
# The stock chart and the floor move at the chart's frame interval.
frame_ms=$(sed -n 's/.*static constexpr int FrameMs = \([0-9]*\);.*/\1/p' "$root/chart/ChartView.h")
[ -n "$frame_ms" ] || {
    echo "chart_cpu: no FrameMs in chart/ChartView.h" >&2
    exit 1
}
shift || true
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(1000 10000)
read -r -a sides <<<"${SIDES:-closed chart stock floor}"
if [ -z "${DISPLAY:-}" ]; then
    echo "chart_cpu: no X server (run it under xvfb-run -a -s '-screen 0 1920x1200x24')" >&2
    exit 1
fi
for side in "${sides[@]}"; do
    case "$side" in
    closed | chart) bench="$build/bench/voltstream_bench" ;;
    stock) bench="$build/bench/stock_chart_bench" ;;
    floor) bench="$build/bench/floor_bench" ;;
    *)
        echo "chart_cpu: no side '$side' (closed, chart, stock, floor)" >&2
        exit 2
        ;;
    esac
    [ -x "$bench" ] || {
        echo "chart_cpu: $bench is not built" >&2
        exit 1
    }
done
export KALVEX_SIM=
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Runs one bench, prints "CPU WINDOW-THREAD-CPU" from its output, and for the stock chart what it kept up
# with ("frames/s painted" and "scans/s shown" of those the stream made).
measure() {
    local try
    for try in 1 2 3; do
        "$@" >"$work/out" 2>"$work/err" || {
            cat "$work/out" "$work/err" >&2
            exit 1
        }
        # A stream that the device ended (the machine too busy for the library's thread) measured an idle
        # window: said, and run again.
        if grep -q 'says "' "$work/out" && ! grep -q 'says "Acquisition complete."' "$work/out"; then
            echo "  (a run whose stream the device ended, run again: $(grep -o 'says "[^"]*"' "$work/out"))" >&2
            continue
        fi
        break
    done
    local cpu thread kept
    cpu=$(grep -o '[0-9.]*% of one core' "$work/out" | head -1 | sed 's/%.*//')
    thread=$(grep 'CPU by thread:' "$work/out" | grep -o 'window thread [0-9.]*' | awk '{ print $3 }')
    kept=$(grep -o '[0-9.]* frames/s painted, [0-9.]* scans/s shown' "$work/out" | head -1 || true)
    echo "$cpu $thread $kept"
}

# "median (lowest to highest)" of column COLUMN of the runs recorded in FILE.
summary() {
    awk -v c="$2" '{ print $c }' "$1" | sort -g | awk '{ v[NR] = $1 } END {
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.2f%% (%.2f to %.2f)", m, v[1], v[NR] }'
}

median() {
    awk -v c="$2" '{ print $c }' "$1" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

for rate in "${rates[@]}"; do
    echo "== $rate scans/s x 64, $rounds rounds of 10 s each: ${sides[*]}"
    for side in "${sides[@]}"; do : >"$work/$side"; done
    for round in $(seq "$rounds"); do
        n=${#sides[@]}
        for k in $(seq 0 $((n - 1))); do
            side=${sides[$(((round - 1 + k) % n))]}
            case "$side" in
            closed) result=$(measure "$build/bench/voltstream_bench" stream "$rate" --paced) ;;
            chart) result=$(measure "$build/bench/voltstream_bench" stream "$rate" --chart) ;;
            stock) result=$(measure "$build/bench/stock_chart_bench" "$rate" 10 "$frame_ms") ;;
            floor) result=$(measure "$build/bench/floor_bench" scroll 10 "$frame_ms") ;;
            esac
            echo "$result" >>"$work/$side"
            read -r cpu thread kept <<<"$result"
            if [ "$side" = floor ]; then
                printf '  round %d  %-6s  %7.2f%% of one core\n' "$round" "$side" "$cpu"
            else
                printf '  round %d  %-6s  %7.2f%% of one core (window thread %.2f%%)%s\n' "$round" "$side" \
                    "$cpu" "$thread" "${kept:+, $kept}"
            fi
        done
    done
    for side in "${sides[@]}"; do
        if [ "$side" = floor ]; then
            printf '  %-6s  median %s\n' "$side" "$(summary "$work/$side" 1)"
        else
            printf '  %-6s  median %s, the window thread alone %s\n' "$side" "$(summary "$work/$side" 1)" \
                "$(summary "$work/$side" 2)"
        fi
    done
    ratio() { # NAME OVER UNDER: the ratio of the medians of two sides measured
        [ -s "$work/$2" ] && [ -s "$work/$3" ] || return 0
        awk -v n="$1" -v a="$(median "$work/$2" 1)" -v b="$(median "$work/$3" 1)" -v at="$(median "$work/$2" 2)" \
            -v bt="$(median "$work/$3" 2)" \
            'BEGIN { printf "  %s = %.2f (the window threads alone %.2f)\n", n, a / b, at / bt }'
    }
    ratio "chart / closed" chart closed
    ratio "stock / chart" stock chart
    ratio "stock / closed" stock closed
    if [ -s "$work/chart" ] && [ -s "$work/closed" ] && [ -s "$work/floor" ]; then
        awk -v a="$(median "$work/chart" 1)" -v b="$(median "$work/closed" 1)" -v f="$(median "$work/floor" 1)" \
            'BEGIN { printf "  the chart adds %.2f points; a bare window scrolling at its frame rate costs %.2f\n", a - b, f }'
    fi
done
