#!/usr/bin/env python3
"""Checks that the includes of src/ run only the way the README's "How it
is built" draws them: the pure rules (text/, core/) take nothing but each
other, the platform nothing of what stands on it, and only the platform's
own files take the helpers of one platform (posix.h, win32.h).

    layers_test.py SRC
"""

import os
import re
import sys
import unittest

SRC = None
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

# What each part may include besides itself.
MAY_USE = {
    "text": {"text"},
    "core": {"core", "text"},
    "platform": {"platform", "core", "text"},
    "common": {"common", "platform", "core", "text"},
}


def part(path):
    """The part of src/ that a path below it belongs to: its folder, or
    "pdbwrap" for the converter's own files at the top."""
    head = path.split("/", 1)
    return head[0] if len(head) == 2 else "pdbwrap"


def includes(root):
    """(file, included path) for every quoted include below `root`."""
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith((".h", ".cc", ".inc")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            for target in INCLUDE.findall(text):
                yield rel, target


def faults(root):
    """Every include that runs against the layers, as a line of text."""
    found = []
    for source, target in includes(root):
        allowed = MAY_USE.get(part(source))
        if allowed is not None and part(target) not in allowed:
            found.append("%s includes %s" % (source, target))
        helper = os.path.basename(target)
        if helper in ("posix.h", "win32.h") and part(source) != "platform":
            found.append("%s includes %s" % (source, target))
    return found


class LayersTest(unittest.TestCase):
    def test_includes_run_down_the_layers(self):
        self.assertEqual(faults(SRC), [])

    def test_finds_an_include_that_runs_up(self):
        # The check itself, on a small tree made here: a pure rule that
        # takes the platform, and a program that takes a platform's helpers.
        import tempfile
        with tempfile.TemporaryDirectory() as root:
            files = {
                "text/a.cc": '#include "text/b.h"\n#include "platform/file.h"\n',
                "core/c.cc": '#include "text/b.h"\n',
                "platform/p.cc": '#include "core/c.h"\n#include "platform/posix.h"\n',
                "driver.cc": '#include "platform/win32.h"\n',
            }
            for name, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(name)),
                            exist_ok=True)
                with open(os.path.join(root, name), "w") as f:
                    f.write(text)
            self.assertEqual(sorted(faults(root)), [
                "driver.cc includes platform/win32.h",
                "text/a.cc includes platform/file.h",
            ])


if __name__ == "__main__":
    SRC = sys.argv.pop(1)
    unittest.main()
