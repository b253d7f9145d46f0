#!/usr/bin/env python3
"""Sigrok sessions written by csv_sr_writer_tool, read back with sigrok-cli and with Python's zipfile.

sigrok-cli shows the channels, the rate and the samples to six significant digits; zipfile gives the
float32 samples exactly. sigrok-cli 0.7.2's CSV output reads a session with several channels only while
each channel fits in one chunk (it crashes on more, sigrok's own sessions included): longer sessions of
several channels are checked through --show and zipfile alone.

Usage: test_sigrok_roundtrip.py WRITER_TOOL [unittest options]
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

TOOL = None


def float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def run_tool(path, *options):
    result = subprocess.run([TOOL, "sr", "counts", path, *map(str, options)], capture_output=True, text=True,
                            check=True)
    return result.stdout.splitlines()


def sigrok_cli(*arguments):
    return subprocess.run(["sigrok-cli", *arguments], capture_output=True, text=True, check=True).stdout


class SigrokRoundTrip(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.path = os.path.join(self.folder.name, "run.sr")

    def expected_volts(self, channel, scan, dropped):
        if scan in dropped:
            return math.nan
        return float32(((channel << 10) | (scan % 1024)) * (20.0 / 65536) - 10.0)

    def check_session(self, channels, rate, rate_text, samples, dropped, sigrok_csv, ending="stop"):
        """Checks the session at self.path: `samples` per channel, NaN at the scans in `dropped`."""
        self.assertEqual(os.listdir(self.folder.name), ["run.sr"], "the temporary folder is gone")

        shown = sigrok_cli("-i", self.path, "--show")
        self.assertIn(f"Samplerate: {rate}\n", shown)
        self.assertIn(f"Channels: {channels}\n", shown)
        self.assertEqual(re.findall(r"^- (\S+): analog$", shown, re.M), [f"ch{k}" for k in range(channels)])
        self.assertIn(f"Analog sample count: {samples}\n", shown)

        with zipfile.ZipFile(self.path) as session:
            names = session.namelist()
            chunks = sorted({int(name.split("-")[3]) for name in names if name.startswith("analog-")})
            self.assertEqual(names, ["version", "metadata"] +
                             [f"analog-1-{k + 1}-{c}" for k in range(channels) for c in chunks] +
                             ["voltview-metadata"])
            self.assertEqual(session.read("version"), b"2")
            self.assertEqual(session.read("metadata").decode(),
                             "[global]\nsigrok version=0.5.2\n\n[device 1]\n"
                             f"samplerate={rate_text}\ntotal analog={channels}\n" +
                             "".join(f"analog{k + 1}=ch{k}\n" for k in range(channels)))
            for info in session.infolist():
                stored = info.filename.startswith("analog-")
                self.assertEqual(info.compress_type, zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED,
                                 info.filename)
            for k in range(channels):
                data = b"".join(session.read(f"analog-1-{k + 1}-{c}") for c in chunks)
                values = struct.unpack(f"<{len(data) // 4}f", data)
                self.assertEqual(len(values), samples, f"ch{k}")
                for scan, value in enumerate(values):
                    expected = self.expected_volts(k, scan, dropped)
                    if math.isnan(expected):
                        self.assertTrue(math.isnan(value), f"ch{k} scan {scan}: {value}")
                    else:
                        self.assertEqual(value, expected, f"ch{k} scan {scan}")
            description = configparser.RawConfigParser()
            description.optionxform = str
            description.read_string(session.read("voltview-metadata").decode())
            self.assertEqual(description["recording"]["range"], "±10 Volts")
            self.assertEqual(float(description["recording"]["scan_rate_hz"]), rate)
            self.assertEqual(description["recording"]["calibration"], "factory table of 2026")
            self.assertEqual(len(description["recording"]), 16)
            self.assertEqual(dict(description["ending"]), {
                "scans_written": str(samples - len(dropped)),
                "scans_dropped": str(len(dropped)), "ending": ending})

        if not sigrok_csv:
            return
        rows = []
        for line in sigrok_cli("-i", self.path, "-O", "csv:dedup=false").splitlines():
            # Comments, and the samples of all channels but the last in another form before the table.
            if not line.startswith(";") and not re.match(r"ch\d+: ", line):
                rows.append(line.split(","))
        self.assertEqual(rows[0], ["V DC"] * channels)
        self.assertEqual(len(rows) - 1, samples)
        for scan, row in enumerate(rows[1:]):
            for k, text in enumerate(row):
                expected = self.expected_volts(k, scan, dropped)
                if math.isnan(expected):
                    self.assertEqual(text, "nan", f"ch{k} scan {scan}")
                else:
                    self.assertTrue(math.isclose(float(text), expected, rel_tol=6e-6, abs_tol=1e-30),
                                    f"ch{k} scan {scan}: {text} for {expected}")

    def test_every_sample_in_order_with_dropped_scans_as_nan(self):
        cases = [
            dict(name="64 channels in one chunk each", channels=64, scans=3000, rate=10000,
                 rate_text="10 kHz", gaps=[(1000, 100)], chunk=None, sigrok_csv=True),
            dict(name="chunks of 1000, the last one partial, gaps at the start and across a chunk's end",
                 channels=3, scans=2600, rate=12345, rate_text="12345 Hz", gaps=[(0, 2), (990, 30)],
                 chunk=1000, sigrok_csv=False),
            dict(name="one channel over chunks, ending on a chunk's end", channels=1, scans=3000,
                 rate=1_000_000, rate_text="1 MHz", gaps=[(1500, 700)], chunk=500, sigrok_csv=True),
        ]
        for case in cases:
            with self.subTest(case["name"]):
                options = ["--channels", case["channels"], "--scans", case["scans"], "--rate", case["rate"],
                           "--block", 97, "--flush-every", 333]
                options += ["--chunk", case["chunk"]] if case["chunk"] else []
                dropped = set()
                for first, count in case["gaps"]:
                    options += ["--gap", f"{first}:{count}"]
                    dropped.update(range(first, first + count))
                out = run_tool(self.path, *options)
                self.assertEqual([line for line in out if "error" in line], [])
                self.assertEqual(out[-1], f"in file {case['scans'] - len(dropped)}")
                self.check_session(case["channels"], case["rate"], case["rate_text"], case["scans"], dropped,
                                   case["sigrok_csv"])
                os.remove(self.path)

    def test_a_write_error_keeps_every_whole_scan_written_before_it(self):
        # The limit cuts a chunk file part way into a sample; once it is lifted, finish() makes the session,
        # which counts the scans it holds: not those the failed write lost, nor the NaN of the gap.
        out = run_tool(self.path, "--channels", 4, "--scans", 3000, "--rate", 1000, "--chunk", 2000,
                       "--block", 100, "--flush-every", 300, "--file-size-limit", 5002,
                       "--unlimit-before-finish", "--gap", "100:50")
        self.assertEqual(out, ["flushed 350", "flushed 650", "flushed 950", "flushed 1250",
                               f"error: {self.path}: File too large", "in file 1200"])
        self.check_session(4, 1000, "1 kHz", 1250, set(range(100, 150)), sigrok_csv=True,
                           ending=f"write error: {self.path}: File too large")

    def test_a_finish_that_fails_counts_the_scans_the_session_holds(self):
        cases = [
            # Every scan is still in memory at the finish, whose write fails: a session without samples.
            dict(name="the samples' write fails", options=[], says="File too large", session=True),
            # The chunk files are written but the session cannot be: they stay, and the file holds nothing.
            dict(name="the session cannot be made", options=["--chunk", 2000, "--flush-every", 300],
                 says="what was recorded is kept in", session=False),
        ]
        for case in cases:
            with self.subTest(case["name"]):
                out = run_tool(self.path, "--channels", 4, "--scans", 3000, "--rate", 1000, "--block", 100,
                               "--file-size-limit", 5002, *case["options"])
                self.assertTrue(out[-2].startswith(f"finish error: {self.path}: "), out)
                self.assertIn(case["says"], out[-2])
                self.assertEqual(out[-1], "in file 0")
                if not case["session"]:
                    self.assertEqual(os.path.getsize(self.path), 0)
                    continue
                with zipfile.ZipFile(self.path) as session:
                    self.assertEqual([n for n in session.namelist() if n.startswith("analog-")], [])
                    description = configparser.RawConfigParser()
                    description.read_string(session.read("voltview-metadata").decode())
                    self.assertEqual(description["ending"]["scans_written"], "0")


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
