#!/usr/bin/env bash
# Every program and library this build made: each entry of a RUNPATH an absolute folder (an empty or a
# relative one lets the working directory supply libraries), no DT_RPATH, and every symbol bound at load.
#   check_binaries.sh BUILD_DIR
set -euo pipefail
build=$1
failed=0
checked=0
while IFS= read -r -d '' file; do
    head -c 4 "$file" | grep -q $'\x7fELF' || continue
    dynamic=$(readelf -d "$file" 2>/dev/null) || continue
    grep -q '(NEEDED)' <<<"$dynamic" || continue
    checked=$((checked + 1))
    if grep -q '(RPATH)' <<<"$dynamic"; then
        echo "FAIL $file: has a DT_RPATH"; failed=1
    fi
    runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<<"$dynamic")
    if [ -n "$runpath" ]; then
        IFS=: read -r -a entries <<<"$runpath:"
        [[ $runpath == *: || $runpath == :* || $runpath == *::* ]] && { echo "FAIL $file: empty RUNPATH entry in '$runpath'"; failed=1; }
        for entry in "${entries[@]}"; do
            [[ -z $entry || $entry == /* ]] || { echo "FAIL $file: relative RUNPATH entry '$entry'"; failed=1; }
        done
    fi
    grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || { echo "FAIL $file: not bound at load (no BIND_NOW)"; failed=1; }
done < <(find "$build" -path '*/CMakeFiles' -prune -o -type f \( -perm -u+x -o -name '*.so*' \) -print0)
echo "checked $checked binaries"
[ "$checked" -gt 0 ] && exit $failed
