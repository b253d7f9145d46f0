#!/usr/bin/env python3
"""The manual pages and the bash completion against the programs' own --help: each page renders without a
warning and names every option --help names, with the sections a reader looks for; completing "--" offers
exactly those options, and a file option offers recordings.

usage: test_man_pages.py MAN_DIR COMPLETION VOLTSCAN VOLTSTREAM
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

MAN_DIR = COMPLETION = None
PROGRAMS = {}


def help_options(program):
    text = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    return sorted({m for line in text.splitlines() if line.startswith("  -")
                   for m in re.findall(r"--[a-z][a-z-]*", line)})


class ManualPages(unittest.TestCase):
    def test_each_page_renders_and_names_every_option(self):
        env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="200")
        for name, program in PROGRAMS.items():
            with self.subTest(name):
                page = os.path.join(MAN_DIR, name + ".1.gz")
                shown = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                                       env=env, timeout=60)
                self.assertEqual(shown.returncode, 0, shown.stderr)
                self.assertEqual(shown.stderr, "", "groff's warnings")
                for section in ("NAME", "SYNOPSIS", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES",
                                "EXAMPLES"):
                    self.assertRegex(shown.stdout, rf"(?m)^{section}$")
                self.assertIn("KALVEX_SIM", shown.stdout)
                missing = [o for o in help_options(program) if o not in shown.stdout]
                self.assertEqual(missing, [])
        for name in PROGRAMS:
            with self.subTest(name + "-simulated"):
                shown = subprocess.run(["man", "--warnings", "-l",
                                        os.path.join(MAN_DIR, name + "-simulated.1.gz")],
                                       capture_output=True, text=True, env=env, timeout=60)
                self.assertEqual((shown.returncode, shown.stderr), (0, ""))
                self.assertIn(f"{name}-simulated - run {name} on the simulated device library", shown.stdout)


class Completion(unittest.TestCase):
    def complete(self, program, *words, cwd=None):
        """What bash completion offers for the last of `words` after `program`."""
        all_words = (program,) + words
        line = " ".join(all_words)
        q = shlex.quote
        script = f"""
            . /usr/share/bash-completion/bash_completion
            . {q(COMPLETION)}
            COMP_WORDS=({" ".join(q(w) for w in all_words)}); COMP_CWORD={len(words)}
            COMP_LINE={q(line)}; COMP_POINT=${{#COMP_LINE}}
            _voltview {q(program)} {q(all_words[-1])} {q(all_words[-2])}
            printf '%s\\n' "${{COMPREPLY[@]}}"
        """
        done = subprocess.run(["bash", "-c", script], capture_output=True, text=True, cwd=cwd, timeout=60,
                              env=dict(os.environ, PATH=os.path.dirname(PROGRAMS[program]) + ":" +
                                       os.environ["PATH"]))
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        return sorted(w for w in done.stdout.split("\n") if w)

    def test_options_and_files_are_offered(self):
        for name, program in PROGRAMS.items():
            with self.subTest(name):
                self.assertEqual(self.complete(name, "--"), help_options(program))
                self.assertEqual(self.complete(name, "--ra"),
                                 ["--range", "--rate"] if name == "voltstream" else ["--range"])
        with tempfile.TemporaryDirectory() as folder:
            for f in ("run.csv", "run.h5", "run.sr", "notes.txt"):
                open(os.path.join(folder, f), "w").close()
            self.assertEqual(self.complete("voltstream", "--record", "", cwd=folder),
                             ["run.csv", "run.h5", "run.sr"])
            self.assertEqual(self.complete("voltscan", "--range", ""), [str(p) for p in range(8)])


if __name__ == "__main__":
    MAN_DIR, COMPLETION = sys.argv[1], os.path.abspath(sys.argv[2])
    PROGRAMS = {"voltscan": sys.argv[3], "voltstream": sys.argv[4]}
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
