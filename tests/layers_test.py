#!/usr/bin/env python3
"""Checks that the includes of src/ run only the way docs/design.md draws
them: the pure rules (text/, core/) take nothing but each other, the
format (pdb/) nothing but them, the platform nothing of what stands on it,
and the two programs (wrap/, unwrap/) never each other; only the
platform's own files take the helpers of one platform (posix.h, win32.h),
no file outside platform/ asks the preprocessor which system it is built
for, and no file lies outside the layers.

    layers_test.py SRC
"""

import os
import re
import sys
import unittest

SRC = None
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# A conditional of the preprocessor other than a header's guard.
CONDITIONAL = re.compile(r'^\s*#\s*(?:if|ifdef|elif)\b.*$|'
                         r'^\s*#\s*ifndef\s+(?!PDBWRAP_\w+_H_\s*$).*$', re.M)

# What each part may include besides itself.
PURE = {"text", "core"}
MAY_USE = {
    "text": {"text"},
    "core": {"core", "text"},
    "pdb": {"pdb"} | PURE,
    "platform": {"platform"} | PURE,
    "common": {"common", "platform"} | PURE,
    # Each program takes the format, the shared modules, the pure rules
    # and the platform, and nothing of the other program.
    "wrap": {"wrap", "pdb", "common", "platform"} | PURE,
    "unwrap": {"unwrap", "pdb", "common", "platform"} | PURE,
}


def part(path):
    """The part of src/ that a path below it belongs to: its folder, or
    empty for a file at the top."""
    head = path.split("/", 1)
    return head[0] if len(head) == 2 else ""


def sources(root):
    """(path below `root`, text) of every source file below `root`."""
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith((".h", ".cc", ".inc")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            yield os.path.relpath(path, root).replace(os.sep, "/"), text


def faults(root):
    """Every include that runs against the layers, as a line of text."""
    found = []
    for source, text in sources(root):
        allowed = MAY_USE.get(part(source))
        if allowed is None:
            found.append("%s is in no layer" % source)
            allowed = set()
        for target in INCLUDE.findall(text):
            if part(target) not in allowed:
                found.append("%s includes %s" % (source, target))
            helper = os.path.basename(target)
            if helper in ("posix.h", "win32.h") and part(source) != "platform":
                found.append("%s includes %s" % (source, target))
        if part(source) != "platform":
            for line in CONDITIONAL.finditer(text):
                found.append("%s: %s" % (source, line.group(0).strip()))
    return found


class LayersTest(unittest.TestCase):
    def test_includes_run_down_the_layers(self):
        self.assertEqual(faults(SRC), [])

    def test_finds_an_include_that_runs_up(self):
        # The check itself, on a small tree made here: a pure rule that
        # takes the platform, the format that takes it too, each program
        # that takes the other, a program that takes a platform's helpers,
        # a shared file that asks which system it is built for, and files
        # outside every layer; a header's guard, a conditional inside the
        # platform, and a program that takes the format and the shared
        # modules pass.
        import tempfile
        with tempfile.TemporaryDirectory() as root:
            files = {
                "text/a.cc":
                    '#include "text/b.h"\n#include "platform/file.h"\n',
                "core/c.cc": '#include "text/b.h"\n',
                "pdb/r.cc":
                    '#include "text/b.h"\n#include "platform/file.h"\n',
                "platform/p.cc":
                    '#include "core/c.h"\n#include "platform/posix.h"\n',
                "wrap/d.cc":
                    '#include "pdb/f.h"\n#include "common/g.h"\n'
                    '#include "unwrap/u.h"\n#include "platform/win32.h"\n',
                "unwrap/u.cc":
                    '#include "pdb/r.h"\n#include "wrap/d.h"\n',
                "driver.cc": '#include "wrap/d.h"\n',
                "extra/x.cc": '#include "text/b.h"\n',
                "common/g.h": "#ifndef PDBWRAP_COMMON_G_H_\n#endif\n",
                "common/w.cc": "#if defined(_WIN32)\n#endif\n",
                "platform/f-win32.cc": "#ifdef X\n#endif\n",
            }
            for name, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(name)),
                            exist_ok=True)
                with open(os.path.join(root, name), "w") as f:
                    f.write(text)
            self.assertEqual(sorted(faults(root)), [
                "common/w.cc: #if defined(_WIN32)",
                "driver.cc includes wrap/d.h",
                "driver.cc is in no layer",
                "extra/x.cc includes text/b.h",
                "extra/x.cc is in no layer",
                "pdb/r.cc includes platform/file.h",
                "text/a.cc includes platform/file.h",
                "unwrap/u.cc includes wrap/d.h",
                "wrap/d.cc includes platform/win32.h",
                "wrap/d.cc includes unwrap/u.h",
            ])


if __name__ == "__main__":
    SRC = sys.argv.pop(1)
    unittest.main()
