#!/usr/bin/env python3
"""The last words of a test run: how many cases ran and how many were
skipped, and why, grouped by reason.  ctest runs it after the tests (see
CTestCustom.cmake in the build folder) over the results that the suites
left in one folder: SUITE.jsonl from the Python suites and the man page
tests, PROGRAM*.xml from the GoogleTest programs.

    test_summary.py FOLDER
"""

import collections
import glob
import json
import os
import sys
import xml.etree.ElementTree as ElementTree


def python_cases(path):
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            case = json.loads(line)
            yield case["suite"], case["outcome"], case["reason"]


def gtest_cases(path):
    """A GoogleTest XML report; the program's name, less any _N that a
    second report of the same program got, names the suite."""
    suite = os.path.basename(path)[:-len(".xml")]
    head, _, tail = suite.rpartition("_")
    if head and tail.isdigit():
        suite = head
    for case in ElementTree.parse(path).iter("testcase"):
        skipped = case.find("skipped")
        if case.find("failure") is not None:
            yield suite, "failed", ""
        elif skipped is not None or case.get("result") == "skipped":
            message = skipped.get("message", "") if skipped is not None else ""
            # GoogleTest puts FILE:LINE on the first line of its message.
            yield suite, "skipped", message.splitlines()[-1] if message else ""
        else:
            yield suite, "ran", ""


def main(folder):
    cases = []
    for path in sorted(glob.glob(os.path.join(folder, "*.jsonl"))):
        cases += python_cases(path)
    for path in sorted(glob.glob(os.path.join(folder, "*.xml"))):
        cases += gtest_cases(path)
    if not cases:
        print("No suite recorded its cases in this run.")
        return 0
    per_suite = collections.defaultdict(collections.Counter)
    reasons = collections.Counter()
    for suite, outcome, reason in cases:
        per_suite[suite][outcome] += 1
        if outcome.startswith("skipped"):
            reasons[(outcome, reason or "no reason given")] += 1
    total = collections.Counter()
    for counts in per_suite.values():
        total.update(counts)
    whole = sum(total[o] for o in ("ran", "failed", "skipped"))
    print("Cases: %d, of which %d ran (%d failed) and %d were skipped"
          % (whole, total["ran"] + total["failed"], total["failed"],
             total["skipped"]))
    for suite, counts in sorted(per_suite.items()):
        line = "  %-20s %3d ran, %3d skipped" % (
            suite, counts["ran"] + counts["failed"], counts["skipped"])
        if counts["failed"]:
            line += ", %d failed" % counts["failed"]
        if counts["skipped in part"]:
            line += ", %d parts of cases that ran skipped" % (
                counts["skipped in part"])
        print(line)
    if reasons:
        print("Skipped, by reason:")
        for (outcome, reason), count in sorted(
                reasons.items(), key=lambda item: (-item[1], item[0])):
            print("  %3d  %s%s" % (count, reason,
                                   " (part of a case)"
                                   if outcome == "skipped in part" else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
