#!/usr/bin/env bash
# Runs e2e.py (or the script E2E_SCRIPT names) on a private X server and in a private D-Bus session, which
# starts the accessibility bus on demand. The display number is drawn at random from a range that other X
# servers on the machine rarely use, since a server that shuts down as another starts on its number can take
# the new one's socket with it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && { kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; }; rm -rf "$tmp"' EXIT
for _ in $(seq 20); do
  display=$((RANDOM % 800 + 200))
  : >"$tmp/ready"
  Xvfb ":$display" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$tmp/ready" 2>"$tmp/xvfb.log" &
  xvfb=$!
  for _ in $(seq 300); do
    { [ -s "$tmp/ready" ] || ! kill -0 $xvfb 2>/dev/null; } && break
    sleep 0.1
  done
  [ -s "$tmp/ready" ] && kill -0 $xvfb 2>/dev/null && break
  kill $xvfb 2>/dev/null || true
  wait $xvfb 2>/dev/null || true
  xvfb=
done
[ -n "$xvfb" ] || { cat "$tmp/xvfb.log" >&2; echo "run-e2e: no X server could start" >&2; exit 1; }
export DISPLAY=":$display"
status=0
dbus-run-session -- /usr/bin/python3 "$here/${E2E_SCRIPT:-e2e.py}" "$@" || status=$?
kill -0 $xvfb 2>/dev/null || { echo "run-e2e: the X server died:" >&2; cat "$tmp/xvfb.log" >&2; }
exit $status
