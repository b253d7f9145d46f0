#!/usr/bin/python3
"""One run recorded by csv_sr_writer_tool to .csv, .h5 and .sr (polled scans to .csv and .h5): every format
carries the same metadata keys, in the same order where the format keeps one, with the same values. Numbers
are compared as numbers: the text formats' text read back, against the HDF5 attribute, of the type it has.

Usage: test_metadata_across_formats.py WRITER_TOOL [unittest options]
"""

import configparser
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

import h5py
import numpy as np

TOOL = None

RECORDING = ["program", "version", "device_slot", "product_id", "device_name", "range", "low_volts", "high_volts",
             "volts_per_count", "wiring", "channels", "calibration", "timing", "scan_rate_hz", "start_utc",
             "first_scan"]
ENDING = ["scans_written", "scans_dropped", "ending"]
NUMBERS = {"device_slot": np.int32, "product_id": np.uint32, "low_volts": np.float64, "high_volts": np.float64,
           "volts_per_count": np.float64, "channels": np.int32, "scan_rate_hz": np.float64,
           "first_scan": np.uint64, "scans_written": np.uint64, "scans_dropped": np.uint64}


def csv_metadata(path):
    """The run's # lines (those before the header, and first_scan, which comes with the first scan) and the
    trailing ones, as (key, text) pairs in their order."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    def pairs(block):
        return [tuple(line[2:].split(": ", 1)) for line in block]
    first = next(i for i, line in enumerate(lines) if not line.startswith("# "))
    last = next(i for i in range(len(lines) - 1, -1, -1) if not lines[i].startswith("# "))
    first_scan = [line for line in lines[first:last + 1] if line.startswith("# first_scan: ")]
    return pairs(lines[:first] + first_scan), pairs(lines[last + 1:])


def sr_metadata(path):
    with zipfile.ZipFile(path) as session:
        text = session.read("voltview-metadata").decode()
    ini = configparser.RawConfigParser()
    ini.optionxform = str
    ini.read_string(text)
    return list(ini["recording"].items()), list(ini["ending"].items())


def h5_metadata(path):
    with h5py.File(path, "r") as f:
        return {key: f.attrs[key] for key in f.attrs}


class MetadataAcrossFormats(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def record(self, fmt, kind, options):
        path = os.path.join(self.folder.name, "run." + fmt)
        run = subprocess.run([TOOL, fmt, kind, path, *map(str, options)], capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stderr), (0, ""), fmt)
        self.assertNotIn("error", run.stdout, fmt)
        return path

    def test_every_format_says_the_same_of_the_run(self):
        cases = [
            dict(name="a stream with gaps, a device in slot 6, a calibration of two lines", kind="counts",
                 formats=["csv", "h5", "sr"],
                 options=["--channels", 3, "--scans", 500, "--rate", 2000, "--device", 6, "--gap", "100:7",
                          "--gap", "300:1"],
                 expect={"device_slot": 6, "product_id": 0x8045, "channels": 3, "scan_rate_hz": 2000.0,
                         "low_volts": -10.0, "calibration": "factory table of 2026", "scans_written": 492,
                         "scans_dropped": 8, "ending": "stop", "wiring": "single-ended"}),
            dict(name="polled volts from the only device present, with no calibration", kind="volts",
                 formats=["csv", "h5"],
                 options=["--channels", 2, "--scans", 40, "--rate", 2.5, "--unipolar", "--no-calibration"],
                 expect={"device_slot": -3, "low_volts": 0.0, "volts_per_count": 10.0 / 65535,
                         "scan_rate_hz": 2.5, "calibration": "none", "scans_written": 40, "scans_dropped": 0,
                         "wiring": "differential", "timing": "polled: each scan at the time it was taken"}),
        ]
        for case in cases:
            with self.subTest(case["name"]):
                texts = {}
                for fmt in case["formats"]:
                    path = self.record(fmt, case["kind"], case["options"])
                    if fmt == "h5":
                        h5 = h5_metadata(path)
                    else:
                        start, end = csv_metadata(path) if fmt == "csv" else sr_metadata(path)
                        self.assertEqual([key for key, _ in start], RECORDING, fmt)
                        self.assertEqual([key for key, _ in end], ENDING, fmt)
                        texts[fmt] = dict(start + end)
                self.assertEqual(set(h5), set(RECORDING + ENDING), "the HDF5 file's attributes")
                for key in RECORDING + ENDING:
                    attribute = h5[key]
                    if key in NUMBERS:
                        self.assertEqual(attribute.dtype, NUMBERS[key], key)
                        number = int if np.issubdtype(NUMBERS[key], np.integer) else float
                        for fmt, text in texts.items():
                            self.assertEqual(number(text[key]), attribute, f"{key} in .{fmt}: {text[key]!r}")
                    else:
                        self.assertIsInstance(attribute, str, key)
                        for fmt, text in texts.items():
                            self.assertEqual(text[key], attribute, f"{key} in .{fmt}")
                for key, value in case["expect"].items():
                    self.assertEqual(h5[key], value, key)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
