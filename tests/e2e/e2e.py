#!/usr/bin/python3
"""Drives a real voltscan or voltstream on the simulated device under Xvfb with the keyboard, and reads its
window through the accessibility tree, as a screen reader would.

usage: e2e.py voltscan|voltstream EXECUTABLE [--stream-ends]
"""
import os
import re
import sys
import tempfile
import time

import pyatspi

from atspi import check, enabled, named, press, row_texts, run_program, status_text, wait_for


def main():
    program, executable = sys.argv[1], sys.argv[2]
    stream_ends = "--stream-ends" in sys.argv
    env = dict(os.environ)
    env.pop("KALVEX_SIM", None)
    if not stream_ends:
        return run_program(executable, env, lambda app: cycle(program, stream_ends, app))
    # The stream ends by itself after 10 s: long enough that a loaded machine (or a sanitizer build) still
    # sees it running first.
    with tempfile.TemporaryDirectory() as folder:
        env["KALVEX_SIM"] = os.path.join(folder, "ends.ini")
        with open(env["KALVEX_SIM"], "w") as f:
            f.write("[device 0]\nstream.end_after = 1250\nstream.io_status = 23\n")
        return run_program(executable, env, lambda app: cycle(program, stream_ends, app))


def cycle(program, stream_ends, app):
    go = wait_for(lambda: named(app, pyatspi.ROLE_PUSH_BUTTON, "Go"))
    stop = named(app, pyatspi.ROLE_PUSH_BUTTON, "Stop")
    check(go is not None and stop is not None, "Go and Stop are found by name")
    frame = next((n for n in app if n is not None), None)
    check(frame is not None and frame.name == "MainForm - simulated device",
          "the title says the device is simulated (%s)" % (frame.name if frame else None))
    check(enabled(go) and not enabled(stop), "idle: Go enabled, Stop disabled")
    rows = row_texts(app)
    check(rows == ["Ch %d" % c for c in range(64)], "idle: 64 rows, Ch 0 to Ch 63")
    if program == "voltstream":
        check(status_text(app) == "", "idle: the status is empty")

    press("Return")
    check(wait_for(lambda: enabled(stop) and not enabled(go)), "after Enter: Stop enabled, Go disabled")
    pattern = r"Ch \d+: -?\d+\.\d{4} V" if program == "voltscan" else r"Ch \d+: -?\d+\.\d{3}"
    live = wait_for(lambda: (lambda r: r if all(re.fullmatch(pattern, t) for t in r) else None)(row_texts(app)))
    check(live is not None and len(live) == 64, "rows show voltages")
    if program == "voltscan":
        four = [float(t.split()[2]) for t in (live or []) if t.startswith("Ch 4: ")]
        # Within the converter's noise: a few counts of 0.15 mV.
        check(len(four) == 1 and abs(four[0] - 7.5) <= 0.001, "channel 4 reads its constant 7.5 V (%s)" % four)
    else:
        check(wait_for(lambda: status_text(app) == "Acquiring...") is not None, "status: Acquiring...")
    later = wait_for(lambda: (lambda r: r if r != live and len(r) == 64 else None)(row_texts(app)), 5)
    check(later is not None, "rows keep changing while running")

    if stream_ends:
        check(wait_for(lambda: status_text(app) == "Stream ended...", 30) is not None,
              "the stream ends by itself: Stream ended...")
    press("Escape")
    check(wait_for(lambda: enabled(go) and not enabled(stop)), "after Escape: Go enabled, Stop disabled")
    if program == "voltstream":
        expected = "Acquisition ended with I/O error 23." if stream_ends else "Acquisition complete."
        check(wait_for(lambda: status_text(app) == expected) is not None, "status: " + expected)
    settled = row_texts(app)
    time.sleep(0.3)
    check(row_texts(app) == settled, "rows hold their last values after Stop")


if __name__ == "__main__":
    sys.exit(main())
