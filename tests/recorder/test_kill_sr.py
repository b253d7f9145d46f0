#!/usr/bin/env python3
"""A sigrok session killed at every step of its write sequence: voltstream records the simulated device's
test pattern with a preloaded shim that kills it just before its N-th write call to the file, for every N a
whole run makes. What is left is opened as it stands with Python's zipfile and sigrok-cli --show, and when it
does not open, after voltstream --repair: every channel of equal length, every sample exact, the scans in
order from the first, and no more than about two seconds of the run lost. (sigrok-cli's CSV output reads no
session of several channels over several chunks, sigrok's own included: the samples are read with zipfile.)
The same session cut at any byte, as a power loss can leave it, is made whole by --repair; and a disk full
from any write call on ends the run with a write error (exit 4) and leaves a session that opens.

usage: test_kill_sr.py VOLTSTREAM WRITE_SHIM
"""
import configparser
import os
import re
import struct
import subprocess
import sys
import unittest

import kill_support
import zipfile

VOLTSTREAM = SHIM = None
RATE = kill_support.RATE
CHANNELS = 64
VOLTS_PER_COUNT = 10.0 / 65536  # 0 to 10 Volts


def pattern(channel, scan):
    return (channel << 10) | (scan % 1024)


class KilledSession(kill_support.ShimmedRecording):
    def test_a_kill_before_any_write_leaves_a_session_that_opens_short_of_two_seconds_at_most(self):
        whole, calls = self.whole_run("whole.sr")
        self.assertGreaterEqual(self.samples_in(whole, ending=True), 4 * RATE)
        as_they_stand = repaired = 0
        worst = 0.0
        for kill in range(1, calls + 1):
            with self.subTest(kill=kill):
                path = os.path.join(self.data, f"killed-{kill}.sr")
                log = os.path.join(self.folder.name, f"log-{kill}")
                done = self.run_shimmed(path, kill_at=kill, log=log)
                with open(log) as f:
                    times = [float(line.split()[1]) for line in f]
                if done.returncode == 0 and len(times) < kill:
                    # This run flushed once less than the first: it ended before the kill point.
                    self.samples_in(path, ending=True)
                    continue
                self.assertEqual(done.returncode, -9, done.stderr)
                samples, opened = self.check_file(path)
                as_they_stand += opened
                repaired += not opened
                # The stream starts just before the recording's first write: scans acquired by the kill.
                acquired = (times[-1] - times[0]) * RATE
                worst = max(worst, (acquired - samples) / RATE)
                self.assertLessEqual(acquired - samples, 2.25 * RATE, f"{samples} samples, {acquired:.0f} acquired")
        print(f"{calls} kill points, {as_they_stand + repaired} reached: {as_they_stand} sessions open as they stand, {repaired} after --repair; "
              f"at most {worst:.2f} s lost", file=sys.stderr)

    def test_a_session_cut_anywhere_is_made_whole_by_repair(self):
        # A power loss can leave the file cut at any byte, or the end records torn: what --repair keeps is
        # the whole chunks of every channel before the cut.
        whole = os.path.join(self.data, "whole.sr")
        self.assertEqual(self.run_shimmed(whole).returncode, 0)
        with open(whole, "rb") as f:
            image = f.read()
        with zipfile.ZipFile(whole) as session:
            directory = min(session.start_dir, len(image))
            # Where each entry and each chunk starts: a cut there leaves whole entries only.
            headers = [info.header_offset for info in session.infolist()
                       if not info.filename.startswith("analog-") or info.filename.startswith("analog-1-1-")]
            metadata = session.getinfo("metadata")
            metadata_end = metadata.header_offset + 30 + len(metadata.filename) + metadata.file_size
        cuts = sorted({*range(0, len(image), len(image) // 25), *headers, *(h + 1 for h in headers), directory,
                       directory + 1, len(image) - 22, len(image) - 1})
        cut = os.path.join(self.data, "cut.sr")
        for size in cuts:
            with self.subTest(size=size):
                with open(cut, "wb") as f:
                    f.write(image[:size])
                fixed = subprocess.run([VOLTSTREAM, "--repair", cut], capture_output=True, text=True, timeout=60)
                if size < metadata_end:
                    self.assertEqual(fixed.returncode, 4, fixed.stderr)
                    self.assertIn(f"{cut}: ", fixed.stderr)
                    self.assertIn("not a sigrok session", fixed.stderr)
                    continue
                self.assertEqual(fixed.returncode, 0, fixed.stderr)
                self.samples_in(cut)

    def test_a_disk_full_at_any_write_ends_the_run_with_a_write_error_and_a_session_that_opens(self):
        count = os.path.join(self.folder.name, "count")
        self.assertEqual(self.run_shimmed(os.path.join(self.data, "whole.sr"), duration=2, count=count).returncode, 0)
        with open(count) as f:
            calls = int(f.read())
        for full in range(2, calls + 1):  # the first is the file's first write: nothing is in it
            with self.subTest(full_from=full):
                path = os.path.join(self.data, f"full-{full}.sr")
                done = self.run_shimmed(path, duration=2, full_from=full)
                if done.returncode == 0:
                    # No write came at or after the call the disk was full from (a run that wrote less than
                    # the first, or one whose last calls sync and cut the file): a whole session.
                    self.samples_in(path, ending=True)
                    continue
                self.assertEqual(done.returncode, 4, done.stderr)
                self.assertIn(f"{path}: No space left on device", done.stderr)
                samples = self.samples_in(path)
                # Entries written whole before the failure but not yet named are the repair's to add.
                fixed = subprocess.run([VOLTSTREAM, "--repair", path], capture_output=True, text=True, timeout=60)
                self.assertEqual(fixed.returncode, 0, fixed.stderr)
                self.assertGreaterEqual(self.samples_in(path), samples)

    def check_file(self, path):
        """The samples a channel the session holds, each checked, and whether it opened as it stood. A file
        killed before its first write holds nothing."""
        if not os.path.exists(path) or os.path.getsize(path) == 0:
            return 0, True
        try:
            samples = self.samples_in(path)
            opened = True
        except (zipfile.BadZipFile, subprocess.CalledProcessError):
            opened = False
            fixed = subprocess.run([VOLTSTREAM, "--repair", path], capture_output=True, text=True, timeout=60)
            self.assertEqual(fixed.returncode, 0, fixed.stderr)
            self.assertIn("made again", fixed.stderr)
            samples = self.samples_in(path)
        # A repair of a session that opens keeps at least what it holds; a second one has nothing to do.
        again = subprocess.run([VOLTSTREAM, "--repair", path], capture_output=True, text=True, timeout=60)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertGreaterEqual(self.samples_in(path), samples)
        last = subprocess.run([VOLTSTREAM, "--repair", path], capture_output=True, text=True, timeout=60)
        self.assertIn("nothing to repair", last.stderr)
        return samples, opened

    def samples_in(self, path, ending=False):
        """Checks the session at `path` with sigrok-cli and zipfile; the samples each channel holds."""
        shown = subprocess.run(["sigrok-cli", "-i", path, "--show"], capture_output=True, text=True,
                               check=True).stdout
        self.assertIn(f"Samplerate: {RATE}\n", shown)
        self.assertIn(f"Channels: {CHANNELS}\n", shown)
        with zipfile.ZipFile(path) as session:
            names = session.namelist()
            self.assertEqual(names[:2], ["version", "metadata"])
            self.assertEqual(len(names), len(set(names)), "each name once")
            chunks = [int(name.split("-")[3]) for name in names if name.startswith("analog-1-1-")]
            self.assertEqual(chunks, list(range(1, len(chunks) + 1)))
            samples = None
            for channel in range(CHANNELS):
                data = b"".join(session.read(f"analog-1-{channel + 1}-{c}") for c in chunks)
                values = struct.unpack(f"<{len(data) // 4}f", data)
                if samples is None:
                    samples = len(values)
                self.assertEqual(len(values), samples, f"ch{channel} as long as ch0")
                self.assertEqual(list(values), [pattern(channel, s) * VOLTS_PER_COUNT for s in range(samples)],
                                 f"ch{channel}")
            # The clock pairs' entries, one a minute and one at the start.
            clocks = [name for name in names if name.startswith("voltview-clock-")]
            self.assertEqual(len(names), 2 + ("voltview-metadata" in names) + len(clocks) + CHANNELS * len(chunks))
            if chunks:
                description = configparser.RawConfigParser()
                description.read_string(session.read("voltview-metadata").decode())
                self.assertEqual(description["recording"]["first_scan"], "0")
                if ending:
                    self.assertEqual(description["ending"]["scans_written"], str(samples))
            if chunks:
                self.assertIn(f"Analog sample count: {samples}\n", shown)
        return samples if chunks else 0


if __name__ == "__main__":
    VOLTSTREAM, SHIM = sys.argv[1], sys.argv[2]
    kill_support.ShimmedRecording.voltstream, kill_support.ShimmedRecording.shim = VOLTSTREAM, SHIM
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
