#!/usr/bin/python3
"""Reads the chart's lanes through the accessibility tree, as a screen reader does, from a real program on the
simulated device started with --chart: after Go each lane is "Ch N" and reads its channel's latest volts within
the lane's limits, following the signal; a channel hidden from the Channels dialog leaves the tree.

usage: chart.py voltscan|voltstream EXECUTABLE
"""
import os
import sys
import tempfile
import time

import pyatspi

from atspi import check, named, press, run_program, wait_for

CHART = "^Chart$"


def reading(lane):
    value = lane.queryValue()
    return value.currentValue, value.minimumValue, value.maximumValue


def lanes(app):
    chart = wait_for(lambda: named(app, pyatspi.ROLE_CHART, "Lanes"))
    if not check(chart is not None, "the chart is open from the start, its lanes found by name"):
        return
    press("Return")
    shown = wait_for(lambda: (lambda found: found if len(found) == 64 else None)([lane for lane in chart]))
    if not check(shown is not None, "after Go: a lane per channel"):
        return
    check([lane.name for lane in shown] == ["Ch %d" % c for c in range(64)], "the lanes read Ch 0 to Ch 63")
    check(all(lane.getRole() == pyatspi.ROLE_PROGRESS_BAR for lane in shown), "each lane reads as an indicator")
    # Without noise the constants are exact: input 7's -7.5 V is clipped to the bottom of 0 to 10 V.
    for channel, volts in ((4, 7.5), (7, 0.0)):
        check(wait_for(lambda: reading(shown[channel]) == (volts, 0.0, 10.0)) is not None,
              "Ch %d reads %.1f V between the range's 0 and 10 V (%s)" % (channel, volts, reading(shown[channel])))
    # Input 0 is a sine between 1.5 and 8.5 V with a period of about 9 s.
    seen = set()
    for _ in range(20):
        seen.add(reading(shown[0])[0])
        time.sleep(0.1)
    check(len(seen) > 1 and all(1.49 <= v <= 8.51 for v in seen),
          "Ch 0 follows its sine within 1.5 to 8.5 V (%s)" % sorted(seen))

    press("l", CHART)
    channels = wait_for(lambda: named(app, pyatspi.ROLE_DIALOG, "Channels"))
    if not check(channels is not None, "L opens the Channels dialog"):
        return
    press("space", "^Channels$")
    press("Return", "^Channels$")
    after = wait_for(lambda: (lambda found: found if len(found) == 63 else None)([lane for lane in chart]))
    check(after is not None and [lane.name for lane in after] == ["Ch %d" % c for c in range(1, 64)],
          "Ch 0 hidden from the dialog leaves the tree: Ch 1 to Ch 63")
    check(after is not None and reading(after[3]) == (7.5, 0.0, 10.0), "the lane of Ch 4 reads its 7.5 V still")


def main():
    executable = sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, KALVEX_SIM=os.path.join(folder, "clean.ini"))
        with open(env["KALVEX_SIM"], "w") as f:
            f.write("[device 0]\nnoise = 0\n")
        return run_program(executable, env, lanes, ["--chart"])


if __name__ == "__main__":
    sys.exit(main())
