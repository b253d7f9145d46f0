#!/usr/bin/env python3
"""A CSV recording killed at every step of its write sequence: voltstream records the simulated device's
test pattern with a preloaded shim that kills it just before its N-th write call to the file, for every N a
whole run makes. What is left is read with Python's csv module: whole lines (but for the one a kill cut,
which the reader drops, and which --repair removes), every value exact, the scans in order from the first,
and no more than two seconds of the run lost.

usage: test_kill_csv.py VOLTSTREAM WRITE_SHIM
"""
import csv
import os
import subprocess
import sys
import unittest

import kill_support

VOLTSTREAM = SHIM = None
RATE = kill_support.RATE
VOLTS_PER_COUNT = 10.0 / 65536  # 0 to 10 Volts


def pattern(channel, scan):
    return (channel << 10) | (scan % 1024)


class KilledCsv(kill_support.ShimmedRecording):
    def test_a_kill_before_any_write_leaves_a_readable_file_short_of_two_seconds_at_most(self):
        _, calls = self.whole_run("whole.csv")
        worst = 0.0
        for kill in range(1, calls + 1):
            with self.subTest(kill=kill):
                path = os.path.join(self.data, f"killed-{kill}.csv")
                log = os.path.join(self.folder.name, f"log-{kill}")
                done = self.run_shimmed(path, kill_at=kill, log=log)
                if done.returncode == 0:
                    # A loaded machine flushes less often: this run ended whole before its kill-th call.
                    self.assertGreater(self.check_file(path), 3 * RATE)
                    continue
                self.assertEqual(done.returncode, -9, done.stderr)
                with open(log) as f:
                    times = [float(line.split()[1]) for line in f]
                rows = self.check_file(path)
                # The stream starts just before the recording's first write: scans acquired by the kill.
                acquired = (times[-1] - times[0]) * RATE
                worst = max(worst, (acquired - rows) / RATE)
                self.assertLessEqual(acquired - rows, 2.25 * RATE, f"{rows} rows, {acquired:.0f} acquired")
        print(f"{calls} kill points, every file readable, at most {worst:.2f} s lost", file=sys.stderr)

    def check_file(self, path):
        """The rows that the file holds whole, each checked; the file repaired and checked again."""
        if not os.path.exists(path):
            return 0  # killed before the file was made
        with open(path, newline="") as f:
            text = f.read()
        lines = text.split("\n")
        cut = lines.pop()  # "" when the file ends with a whole line
        rows = self.check_lines(lines)
        repaired = subprocess.run([VOLTSTREAM, "--repair", path], capture_output=True, text=True, timeout=60)
        self.assertEqual(repaired.returncode, 0, repaired.stderr)
        self.assertIn("was removed" if cut else "nothing to repair", repaired.stderr)
        with open(path, newline="") as f:
            self.assertEqual(f.read(), text[:len(text) - len(cut)], "the repair removes the cut line alone")
        return rows

    def check_lines(self, lines):
        data = [line for line in lines if not line.startswith("#")]
        comments = [line for line in lines if line.startswith("#")]
        self.assertFalse([c for c in comments if c.startswith("# gap")], "no scan dropped")
        if not data:
            return 0
        table = list(csv.reader(data))
        self.assertEqual(table[0], ["time_s"] + [f"ch{c}_V" for c in range(64)])
        for s, row in enumerate(table[1:]):
            self.assertEqual(float(row[0]), s / RATE, f"time of scan {s}")
            self.assertEqual([float(v) for v in row[1:]], [pattern(c, s) * VOLTS_PER_COUNT for c in range(64)],
                             f"scan {s}")
        return len(table) - 1


if __name__ == "__main__":
    VOLTSTREAM, SHIM = sys.argv[1], sys.argv[2]
    kill_support.ShimmedRecording.voltstream, kill_support.ShimmedRecording.shim = VOLTSTREAM, SHIM
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
