#!/usr/bin/env python3
"""An HDF5 recording killed at every step of its write sequence: voltstream records the simulated device's
test pattern with a preloaded shim that kills it just before its N-th write call to the file, for every N a
whole run makes. What is left is opened with h5py as it stands, or else after `voltstream --repair`; every
row of /counts and /time is the scan it claims to be, exact, and no more than two seconds of the run are
lost.

usage: test_kill_h5.py VOLTSTREAM WRITE_SHIM
"""
import concurrent.futures
import os
import subprocess
import sys
import unittest

import h5py
import numpy

import kill_support

VOLTSTREAM = SHIM = None
RATE = kill_support.RATE
CHANNELS = 64
# Kill points run a few at a time: each run mostly waits for its four seconds to pass.
AT_ONCE = 3


def pattern(scans):
    """The test pattern's counts of scans 0..scans-1, one row per scan."""
    return ((numpy.arange(CHANNELS, dtype=numpy.uint16) << 10)[None, :] |
            (numpy.arange(scans, dtype=numpy.uint16) % 1024)[:, None])


class KilledH5(kill_support.ShimmedRecording):
    def kill_at(self, kill):
        path = os.path.join(self.data, f"killed-{kill}.h5")
        log = os.path.join(self.folder.name, f"log-{kill}")
        return path, log, self.run_shimmed(path, kill_at=kill, log=log)

    def test_a_kill_before_any_write_leaves_a_readable_file_short_of_two_seconds_at_most(self):
        whole, calls = self.whole_run("whole.h5")
        self.assertGreaterEqual(self.read(whole), RATE * 4)
        worst, no_file, as_they_stand, with_swmr, repaired = 0.0, 0, 0, 0, 0
        with concurrent.futures.ThreadPoolExecutor(AT_ONCE) as pool:
            for kill, (path, log, done) in enumerate(pool.map(self.kill_at, range(1, calls + 1)), 1):
                with self.subTest(kill=kill):
                    # A run may make a few calls fewer than the one counted: the last points are then not reached.
                    self.assertIn(done.returncode, (-9, 0), done.stderr)
                    with open(log) as f:
                        times = [float(line.split()[1]) for line in f]
                    if not os.path.exists(path):
                        rows = 0  # killed before the file took its name
                        no_file += 1
                    else:
                        try:
                            rows = self.read(path)
                            as_they_stand += 1
                        except OSError:
                            with_swmr += self.opens_with_swmr(path)
                            fixed = subprocess.run([VOLTSTREAM, "--repair", path], capture_output=True, text=True,
                                                   timeout=60)
                            self.assertEqual(fixed.returncode, 0, fixed.stderr)
                            rows = self.read(path)
                            repaired += 1
                    # The stream starts just before the recording's first write: scans acquired by the kill.
                    acquired = (times[-1] - times[0]) * RATE
                    worst = max(worst, (acquired - rows) / RATE)
                    self.assertLessEqual(acquired - rows, 2.25 * RATE, f"{rows} rows, {acquired:.0f} acquired")
        print(f"{calls} kill points: {no_file} before the file took its name, {as_they_stand} files readable as "
              f"they stand, {repaired} after --repair "
              f"({with_swmr} of them by a reader in single-writer/multiple-reader mode before), "
              f"at most {worst:.2f} s lost", file=sys.stderr)

    def opens_with_swmr(self, path):
        """Whether h5py in single-writer/multiple-reader mode reads the scans (in a process of its own, as a
        reader of that mode retries a read that fails)."""
        script = (f"import h5py, sys\nwith h5py.File(sys.argv[1], 'r', swmr=True) as f:\n"
                  f"    f['counts'][()], f['time'][()]\n")
        try:
            return subprocess.run([sys.executable, "-c", script, path], capture_output=True,
                                  timeout=60).returncode == 0
        except subprocess.TimeoutExpired:
            return False

    def read(self, path):
        """The scans the file holds: the rows /counts and /time both have, every row of either exact, and
        every attribute readable."""
        with h5py.File(path, "r") as f:
            dict(f.attrs)
            counts, time = f["counts"][()], f["time"][()]
            self.assertEqual(counts.shape[1:], (CHANNELS,))
            numpy.testing.assert_array_equal(counts, pattern(len(counts)), f"{path}: /counts")
            numpy.testing.assert_array_equal(time, numpy.arange(len(time)) / RATE, f"{path}: /time")
            self.assertEqual(len(f["gaps"]), 0, "no scan dropped")
            self.assertEqual(f.attrs["first_scan"], 0)
            self.assertEqual(f.attrs["channels"], CHANNELS)
            return min(len(counts), len(time))


if __name__ == "__main__":
    VOLTSTREAM, SHIM = sys.argv[1], sys.argv[2]
    kill_support.ShimmedRecording.voltstream, kill_support.ShimmedRecording.shim = VOLTSTREAM, SHIM
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
