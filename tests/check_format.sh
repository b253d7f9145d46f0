#!/usr/bin/env bash
# Fails, naming the files, if a C or C++ source of the tree differs from what .clang-format makes of it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
format="$(command -v clang-format-14 || command -v clang-format)"
cd "$root"
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null || find . -path ./build -prune -o \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print)
"$format" --dry-run --Werror "${files[@]}"
