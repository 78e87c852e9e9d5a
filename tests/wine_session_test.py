#!/usr/bin/env python3
"""Two Wine sessions at once, as ctest -j runs the two Windows suites, with
one WINEPREFIX in the environment: each must keep a working Wine until its
own command ends, also after the other one has ended.

    wine_session_test.py --wine WINE
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from testlib import run_cases, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))

_parser = argparse.ArgumentParser()
_parser.add_argument("--wine", required=True)
ARGS, UNITTEST_ARGS = _parser.parse_known_args()

# Runs a console program of Wine's own, then hands over to the rest.
WINE_WORKS = [ARGS.wine, "cmd.exe", "/c", "exit 3"]


def waiting_command(ready, done):
    """A command that says it is running, waits for `done`, then runs Wine
    once more in its session."""
    return [sys.executable, "-c", """
import os, subprocess, sys, time
open(sys.argv[1], "w").close()
deadline = time.monotonic() + 600
while not os.path.exists(sys.argv[2]):
    if time.monotonic() > deadline:
        sys.exit("never saw the other session end")
    time.sleep(0.05)
sys.exit(subprocess.run(sys.argv[3:], stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL).returncode)
""", ready, done] + WINE_WORKS


class WineSessionsTest(unittest.TestCase):
    def test_two_sessions_at_once_keep_their_wine(self):
        scratch = tempfile.mkdtemp(prefix="pdbwrap-sessions-")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        ready = os.path.join(scratch, "ready")
        done = os.path.join(scratch, "done")
        env = dict(os.environ, WINEPREFIX=os.path.join(scratch, "shared"))
        session = [sys.executable, os.path.join(HERE, "wine_session.py"),
                   "--wine", ARGS.wine, "--"]
        first = subprocess.Popen(session + waiting_command(ready, done),
                                 env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)
        self.addCleanup(first.wait)
        self.addCleanup(lambda: first.poll() is None and first.kill())
        wait_until(self, lambda: os.path.exists(ready), first,
                   "the first session's command", seconds=600)
        # The second session boots, runs and ends while the first is up.
        second = subprocess.run(session + WINE_WORKS, env=env,
                                stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=600)
        open(done, "w").close()
        self.assertEqual(second.returncode, 3, second.stderr.decode())
        out, _ = first.communicate(timeout=600)
        self.assertEqual(first.returncode, 3, out.decode())


if __name__ == "__main__":
    run_cases("wine_sessions_apart", [sys.argv[0]] + UNITTEST_ARGS)
