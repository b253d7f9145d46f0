#!/usr/bin/env bash
# Recording's cost, measured on whole processes (run from anywhere; BUILD defaults to build/default):
#   bench/recording_bench.sh cpu [ROUNDS]   headless voltstream recording 1000 scans/s x 64 channels to HDF5
#                                           for 10 s, and sigrok-cli recording 64 analog channels at 1000
#                                           samples/s from its demo driver to a session file for 10 s, in turn
#                                           (default 3 rounds): CPU of each as % of one core, and the ratio
#   bench/recording_bench.sh rate           10,000 scans/s x 64 channels for 30 s to each format: scans
#                                           written and dropped, CPU, file size
#   bench/recording_bench.sh curve [S] [TOP] headless HDF5 recordings of the test pattern, 64 channels, at
#                                           10,000 to 312,500 scans/s (what USB 2.0 carries of 16-bit
#                                           samples), S seconds each (default 10; TOP at 312,500, default
#                                           60): CPU of the process and of each of its threads as % of one
#                                           core, scans acquired, written and dropped, and how the run ended
#                                           (RATES="..." for other rates, SIGNAL=waves for the
#                                           noisy waveforms instead of the test pattern)
#   bench/recording_bench.sh long [S]       10,000 scans/s x 64 to HDF5 for S seconds (default 600), a new
#                                           part every minute: parts, scans written and dropped, CPU
#   bench/recording_bench.sh hourly [S]     1000 scans/s x 64 for S seconds (default 60) to each format,
#                                           every scan and --every 1s: CPU and megabytes an hour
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

# Each thread's CPU ticks, "name ticks" a line: the name is what the thread called itself.
thread_ticks() {
    for stat in /proc/"$1"/task/*/stat; do
        # The name is in parentheses and may hold spaces; utime and stime are the 12th and 13th fields after it.
        sed -E 's/^[0-9]+ \((.*)\) (.*)$/\1|\2/' "$stat" 2>/dev/null |
            awk -F'|' '{ split($2, f, " "); printf "%s|%d\n", $1, f[12] + f[13] }'
    done
}

# One headless recording at $1 scans/s for $2 s: its line of the curve.
curve_point() {
    local rate=$1 seconds=$2 status=0 tpid pid before after
    /usr/bin/time -f "%U %S %e" -o "$work/time" \
        "$voltstream" --headless --rate "$rate" --duration "$seconds" --record "$work/run.h5" --force \
        2>"$work/err" &
    tpid=$!
    pid=
    for _ in $(seq 100); do
        pid=$(cat /proc/"$tpid"/task/"$tpid"/children 2>/dev/null | awk '{ print $1 }')
        [ -n "$pid" ] && break
        sleep 0.01
    done
    # Per thread from the first second on to just before the end: the start-up and the closing left out.
    sleep 1
    local from to
    from=$(date +%s.%N)
    before=$(thread_ticks "$pid")
    sleep "$(awk -v s="$seconds" 'BEGIN { print s - 1.5 }')"
    to=$(date +%s.%N)
    after=$(thread_ticks "$pid")
    wait "$tpid" || status=$?
    local hz; hz=$(getconf CLK_TCK)
    threads=$(printf '%s\n--\n%s\n' "$before" "$after" | awk -F'|' -v hz="$hz" -v s="$(awk -v a="$from" -v b="$to" 'BEGIN { print b - a }')" '
        $0 == "--" { second = 1; next }
        !second { b[$1] += $2; next }
        { a[$1] += $2 }
        END { for (n in a) printf "%s %.1f%%, ", n, 100 * (a[n] - b[n]) / hz / s }' | sed 's/, $//')
    cpu=$(awk 'END { printf "%.1f", 100 * ($1 + $2) / $3 }' "$work/time")
    printf '%7d scans/s x 64: %5s%% of a core (%s); exit %d; %s\n' "$rate" "$cpu" "$threads" "$status" \
        "$(grep -v '^voltstream: paced at' "$work/err" | tail -1 | sed 's/^voltstream: //')"
    rm -f "$work/run.h5"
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
curve)
    seconds="${2:-10}"
    top="${3:-60}"
    printf '[device 0]\nsignal = %s\n' "${SIGNAL:-test-pattern}" >"$work/pattern.ini"
    export KALVEX_SIM="$work/pattern.ini"
    for rate in ${RATES:-10000 20000 50000 100000 200000 312500}; do
        curve_point "$rate" "$([ "$rate" -ge 312500 ] && echo "$top" || echo "$seconds")"
    done
    ;;
long)
    seconds="${2:-600}"
    status=0
    /usr/bin/time -f "%U %S %e" -o "$work/time" "$voltstream" --headless --rate 10000 --duration "$seconds" \
        --split-every 1m --record "$work/long.h5" 2>"$work/err" || status=$?
    cpu=$(awk 'END { printf "%.1f", 100 * ($1 + $2) / $3 }' "$work/time")
    parts=$(ls "$work"/long-part*.h5 | wc -l)
    echo "exit $status, ${cpu}% of a core, $parts parts, $(du -cm "$work"/long-part*.h5 | tail -1 | cut -f1) MB; $(tail -1 "$work/err")"
    ;;
hourly)
    seconds="${2:-60}"
    for every in "" 1s; do
        for ext in csv h5 sr; do
            status=0
            /usr/bin/time -f "%U %S %e" -o "$work/time" "$voltstream" --headless --quiet --duration "$seconds" \
                ${every:+--every "$every"} --record "$work/run.$ext" 2>"$work/err" || status=$?
            bytes=$(stat -c %s "$work/run.$ext")
            awk -v ext="$ext" -v every="${every:-every scan}" -v bytes="$bytes" -v s="$seconds" -v st="$status" \
                'END { printf ".%s, %s: exit %d, %.2f%% of a core, %.1f MB an hour\n", ext, every, st,
                       100 * ($1 + $2) / $3, bytes * 3600 / s / 1e6 }' "$work/time"
            rm -f "$work/run.$ext"
        done
    done
    ;;
*)
    sed -n '2,19p' "$0" >&2
    exit 2
    ;;
esac
