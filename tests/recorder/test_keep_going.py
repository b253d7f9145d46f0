#!/usr/bin/env python3
"""voltstream --keep-going without a window on the simulated device's test pattern, whose stream the device
ends again and again (stream.end_after): the run restarts it each time and ends at --duration with exit 0,
the restarts counted in the summary and in the file, and the file readable across the restarts in every
format with each gap marked where the messages say. The test pattern counts each stream's scans from 0, so
the counts also show that every scan between two gaps is there once, in order.

usage: test_keep_going.py VOLTSTREAM [unittest options]
"""

import configparser
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

import h5py

VOLTSTREAM = None
BLOCKS = 50  # of 1024 bytes: 400 scans of 64 channels, 0.4 s at 1000 scans/s
RESTARTED = re.compile(r"^voltstream: the device ended the stream \(I/O status 31\); restarted, "
                       r"(\d+) scans? lost \(scans? (\d+)(?: to (\d+))?\)$", re.M)


def pattern(channel, scan):
    return (channel << 10) | (scan % 1024)


class KeepGoing(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.config = os.path.join(self.folder.name, "device.ini")
        with open(self.config, "w") as f:
            f.write(f"[device 0]\nsignal = test-pattern\nstream.end_after = {BLOCKS}\nstream.io_status = 31\n")

    def run_program(self, *arguments):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env["KALVEX_SIM"] = self.config
        return subprocess.run([VOLTSTREAM, "--headless", *map(str, arguments)], env=env, capture_output=True,
                              text=True, timeout=120)

    def restarts(self, stderr):
        """The gaps the messages name, as (first, end) scan indices."""
        gaps = []
        for lost, first, last in RESTARTED.findall(stderr):
            first, last = int(first), int(last or first)
            self.assertEqual(int(lost), last - first + 1)
            gaps.append((first, last + 1))
        return gaps

    def check_segments(self, indices, counts, gaps):
        """Scans run on without a gap but the restarts', and each stream's test pattern starts at its gap."""
        expected, first = [], 0
        for end, resume in gaps + [(indices[-1] + 1, None)]:
            self.assertGreater(end, first, "every stream delivered scans")
            expected += [(i, i - first) for i in range(first, end)]
            first = resume
        self.assertEqual(list(indices), [i for i, _ in expected])
        for row, (index, scan) in enumerate(expected):
            self.assertEqual(list(counts[row]), [pattern(c, scan) for c in range(64)], f"scan {index}")

    def test_the_run_outlives_the_device_ending_its_stream_in_every_format(self):
        for ext in ("csv", "h5", "sr"):
            with self.subTest(ext):
                path = os.path.join(self.folder.name, "run." + ext)
                done = self.run_program("--keep-going", "--duration", 3.5, "--record", path)
                self.assertEqual(done.returncode, 0, done.stderr)
                gaps = self.restarts(done.stderr)
                self.assertGreaterEqual(len(gaps), 2, done.stderr)
                summary = re.search(r"; (\d+) written to .*; (\d+) restarts?; ending: stop\n", done.stderr)
                self.assertIsNotNone(summary, done.stderr)
                written, restarts = int(summary[1]), int(summary[2])
                self.assertEqual(restarts, len(gaps))
                # Bounds a loaded machine keeps: a restart a second later would lose some 600 scans.
                self.assertLess(gaps[0][1] - gaps[0][0], 300, "the first restart comes at once")
                self.assertEqual(gaps[0][0], 8 * BLOCKS)
                for (_, resume), (_, next_resume) in zip(gaps, gaps[1:]):
                    self.assertGreater(next_resume - resume, 700, "at most a restart a second")
                getattr(self, "check_" + ext)(path, gaps, written, restarts)

    def check_csv(self, path, gaps, written, restarts):
        metadata, marked, times, counts = {}, [], [], []
        with open(path) as f:
            for line in f.read().splitlines():
                if line.startswith("# gap: "):
                    m = re.match(r"# gap: (\d+) scans? dropped \(scans? (\d+)(?: to (\d+))?\)$", line)
                    marked.append((int(m[2]), int(m[3] or m[2]) + 1))
                elif line.startswith("# "):
                    key, _, value = line[2:].partition(": ")
                    metadata[key] = value
                elif not line.startswith("time_s"):
                    values = line.split(",")
                    times.append(float(values[0]))
                    counts.append([round(float(v) / (10.0 / 65536)) for v in values[1:]])
        self.assertEqual(marked, gaps)
        indices = [round(t * 1000) for t in times]
        self.assertEqual(times, [i / 1000 for i in indices], "a row's time is its index over the rate")
        self.check_segments(indices, counts, gaps)
        self.assertEqual(len(indices), written)
        self.assertEqual(metadata["restarts"], str(restarts))
        self.assertEqual(metadata["ending"], "stop")

    def check_h5(self, path, gaps, written, restarts):
        with h5py.File(path, "r") as f:
            times = f["time"][()]
            indices = [round(t * 1000) for t in times]
            self.assertEqual(list(times), [i / 1000 for i in indices])
            self.assertEqual([(int(a), int(a + n)) for a, n in f["gaps"][()]], gaps)
            self.check_segments(indices, f["counts"][()], gaps)
            self.assertEqual(len(indices), written)
            self.assertEqual(f.attrs["restarts"], restarts)
            self.assertEqual(f.attrs["ending"], "stop")

    def check_sr(self, path, gaps, written, restarts):
        with zipfile.ZipFile(path) as session:
            chunks = len([name for name in session.namelist() if name.startswith("analog-1-1-")])
            channels = []
            for c in range(64):
                data = b"".join(session.read(f"analog-1-{c + 1}-{k}") for k in range(1, chunks + 1))
                channels.append(struct.unpack(f"<{len(data) // 4}f", data))
            described = configparser.RawConfigParser()
            described.optionxform = str
            described.read_string(session.read("voltview-metadata").decode())
        # A gap is NaN in every channel, so that each later sample keeps its time.
        indices = [i for i, v in enumerate(channels[0]) if not math.isnan(v)]
        missing = [i for i, v in enumerate(channels[0]) if math.isnan(v)]
        self.assertEqual(missing, [i for a, b in gaps for i in range(a, b)])
        counts = [[round(channels[c][i] / (10.0 / 65536)) for c in range(64)] for i in indices]
        self.check_segments(indices, counts, gaps)
        self.assertEqual(described["ending"]["restarts"], str(restarts))
        self.assertEqual(described["ending"]["ending"], "stop")
        shown = subprocess.run(["sigrok-cli", "-i", path, "--show"], capture_output=True, text=True,
                               check=True).stdout
        self.assertIn(f"Analog sample count: {indices[-1] + 1}\n", shown)

    def test_without_the_option_the_first_end_ends_the_run_as_before(self):
        done = self.run_program("--duration", 3.5)
        self.assertEqual(done.returncode, 3, done.stderr)
        self.assertNotIn("restart", done.stderr)
        self.assertIn(f"voltstream: {8 * BLOCKS} scans in ", done.stderr)
        self.assertTrue(done.stderr.endswith("; ending: the device ended the stream, I/O status 31\n"), done.stderr)


if __name__ == "__main__":
    VOLTSTREAM = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
