#!/usr/bin/env bash
# Runs e2e.py (or the script E2E_SCRIPT names) on a private X server with a display number of its own, and
# in a private D-Bus session, which starts the accessibility bus on demand.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 100); do
  [ -s "$tmp/display" ] && break
  sleep 0.1
done
[ -s "$tmp/display" ] || { cat "$tmp/xvfb.log" >&2; echo "run-e2e: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$tmp/display")"
dbus-run-session -- /usr/bin/python3 "$here/${E2E_SCRIPT:-e2e.py}" "$@"
