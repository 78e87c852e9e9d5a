#!/usr/bin/env python3
"""The summary at the end of a test run: what the suites record of their
cases, and how test_summary.py counts and groups it."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

# A suite of every ending: a pass, a failure, an error, a skip, a case with
# one part skipped, and one whose failed part outweighs a skipped one.
SUITE = '''
import sys, unittest
sys.path.insert(0, %r)
from testlib import run_cases

class Cases(unittest.TestCase):
    def test_passes(self):
        pass
    def test_fails(self):
        self.fail("no")
    def test_errs(self):
        raise OSError("gone")
    def test_skips(self):
        self.skipTest("no strace")
    def test_skips_a_part(self):
        for part in (1, 2):
            with self.subTest(part=part):
                if part == 2:
                    self.skipTest("no FUSE")
    def test_fails_a_part(self):
        for part in (1, 2):
            with self.subTest(part=part):
                if part == 1:
                    self.skipTest("no FUSE")
                self.assertEqual(part, 1)

if __name__ == "__main__":
    run_cases("sample", sys.argv)
''' % HERE

GTEST_REPORT = '''<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="2" name="AllTests">
  <testsuite name="Writer" tests="2" skipped="1">
    <testcase name="Reserves" status="run" result="skipped" classname="Writer">
      <skipped message="platform_test.cc:131&#x0A;this volume reserves no space"/>
    </testcase>
    <testcase name="Writes" status="run" result="completed" classname="Writer"/>
  </testsuite>
</testsuites>
'''


class Summary(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="pdbwrap-summary-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.results = os.path.join(self.folder, "results")

    def run_sample_suite(self):
        script = os.path.join(self.folder, "sample_test.py")
        with open(script, "w") as f:
            f.write(SUITE)
        r = subprocess.run([sys.executable, script], capture_output=True,
                           env=dict(os.environ,
                                    PDBWRAP_TEST_RESULTS=self.results))
        self.assertEqual(r.returncode, 1, r.stderr)

    def test_each_case_is_recorded_as_it_ended(self):
        self.run_sample_suite()
        with open(os.path.join(self.results, "sample.jsonl")) as f:
            lines = [json.loads(line) for line in f]
        self.assertEqual(
            sorted((line["case"].split(".")[-1], line["outcome"],
                    line["reason"]) for line in lines),
            [("test_errs", "failed", ""),
             ("test_fails", "failed", ""),
             ("test_fails_a_part", "failed", ""),
             ("test_fails_a_part", "skipped in part", "no FUSE"),
             ("test_passes", "ran", ""),
             ("test_skips", "skipped", "no strace"),
             ("test_skips_a_part", "ran", ""),
             ("test_skips_a_part", "skipped in part", "no FUSE")])

    def test_a_single_test_is_recorded_with_its_status_passed_on(self):
        # (the test's shell command, its status, the recorded ending)
        cases = (("echo fine", 0, ("ran", "")),
                 ("echo broken; exit 3", 3, ("failed", "")),
                 ("echo looking; echo no groff >&2; exit 77", 77,
                  ("skipped", "no groff")))
        for command, status, ending in cases:
            with self.subTest(command=command):
                r = subprocess.run(
                    [sys.executable, os.path.join(HERE, "record_case.py"),
                     "one", "sh", "-c", command], capture_output=True,
                    env=dict(os.environ, PDBWRAP_TEST_RESULTS=self.results))
                self.assertEqual(r.returncode, status)
                self.assertEqual(r.stdout.decode().split("\n")[0],
                                 command.split("; ")[0][len("echo "):])
                with open(os.path.join(self.results, "one.jsonl")) as f:
                    self.assertEqual([json.loads(line) for line in f], [
                        {"suite": "single tests", "case": "one",
                         "outcome": ending[0], "reason": ending[1]}])

    def test_counts_cases_and_groups_skips_by_reason(self):
        self.run_sample_suite()
        # Two reports of one program, as one per test process gives.
        for name in ("unit_tests.xml", "unit_tests_1.xml"):
            with open(os.path.join(self.results, name), "w") as f:
                f.write(GTEST_REPORT)
        r = subprocess.run([sys.executable,
                            os.path.join(HERE, "test_summary.py"),
                            self.results], capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(r.stdout.splitlines(), [
            "Cases: 10, of which 7 ran (3 failed) and 3 were skipped",
            "  sample                 5 ran,   1 skipped, 3 failed, "
            "2 parts of cases that ran skipped",
            "  unit_tests             2 ran,   2 skipped",
            "Skipped, by reason:",
            "    2  this volume reserves no space",
            "    2  no FUSE (part of a case)",
            "    1  no strace"])

    def test_a_run_that_recorded_nothing_says_so(self):
        os.mkdir(self.results)
        r = subprocess.run([sys.executable,
                            os.path.join(HERE, "test_summary.py"),
                            self.results], capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout),
                         (0, "No suite recorded its cases in this run.\n"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
