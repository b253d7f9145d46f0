"""What the kill tables share: a simulated device that shows the test pattern, a folder whose files the
preloaded write shim watches, and voltstream recording there with the shim's settings."""
import os
import subprocess
import tempfile
import unittest

RATE = 1000
OVERRUN_RETRIES = 3


class ShimmedRecording(unittest.TestCase):
    voltstream = shim = None  # the programs under test, from the command line

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.config = os.path.join(self.folder.name, "device.ini")
        with open(self.config, "w") as f:
            f.write("[device 0]\nsignal = test-pattern\n")
        self.data = os.path.join(self.folder.name, "data")
        os.mkdir(self.data)

    def run_shimmed(self, path, duration=4, **settings):
        """voltstream recording `path` for `duration` s, the shim set by `settings` (kill_at=N, ...)."""
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(KALVEX_SIM=self.config, LD_PRELOAD=self.shim, VOLTVIEW_SHIM_DIR=self.data)
        env.update({"VOLTVIEW_SHIM_" + key.upper(): str(value) for key, value in settings.items()})
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        for attempt in range(OVERRUN_RETRIES + 1):
            done = subprocess.run([self.voltstream, "--headless", "--rate", str(RATE), "--duration",
                                   str(duration), "--record", path, "--quiet"], env=env, capture_output=True,
                                  text=True, timeout=120)
            # The default rate's buffers hold half a second: a machine that stalls the device's thread longer
            # (several kill runs at once on two loaded cores) overruns it. That run tells nothing of the
            # file's write sequence, so it is made again from a clean folder.
            if done.returncode != 3 or "the device ended the stream" not in done.stderr:
                break
            for made in [path] + [settings[key] for key in ("log", "count") if key in settings]:
                if os.path.exists(made):
                    os.remove(made)
        return done

    def whole_run(self, name):
        """A run the shim only counts: its recording's path and the number of write calls it made."""
        count = os.path.join(self.folder.name, "count")
        path = os.path.join(self.data, name)
        done = self.run_shimmed(path, count=count)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(count) as f:
            calls = int(f.read())
        self.assertGreater(calls, 8, "a run of four seconds writes and syncs every second")
        return path, calls
