#!/usr/bin/env python3
"""The text files of the Windows .zip read well in Notepad and with `type` in
a console: ASCII alone, which every code page spells alike and which no byte
order mark precedes, CR LF line ends, and Windows wording.

    windows_papers_test.py --wine WINE TEXT...

Run in a Wine session: `type` runs in Wine's cmd.exe with a terminal as its
console, which, as a real console does, reads the bytes in the OEM code page
(437 under LC_ALL=C.UTF-8).
"""

import argparse
import os
import re
import sys
import unittest

from testlib import CP1252, console_text, run_cases

_parser = argparse.ArgumentParser()
_parser.add_argument("--wine", required=True)
_parser.add_argument("texts", nargs="+")
ARGS, UNITTEST_ARGS = _parser.parse_known_args()

# What a POSIX reader is told and a Windows one is not.
POSIX_WORDS = ("umask", "SIGINT", "SIGKILL", "od -A", "/usr/share", "~/",
               "O_TMPFILE", "ln -s")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def typed_on_a_console(path):
    """What `type PATH` shows in a console, as the terminal gets it."""
    return console_text([ARGS.wine, "cmd", "/c", "type",
                         os.path.basename(path)],
                        os.path.dirname(os.path.abspath(path)), CP1252)


class WindowsPapers(unittest.TestCase):
    def test_ascii_with_cr_lf_in_windows_words(self):
        for path in ARGS.texts:
            with self.subTest(text=os.path.basename(path)):
                text = read(path)
                beyond = sorted(set(re.findall(rb"[^\t\r\n -~]", text)))
                self.assertEqual(beyond, [], "bytes beyond ASCII")
                self.assertEqual(text.count(b"\n"), text.count(b"\r\n"))
                self.assertTrue(text.endswith(b"\r\n"))
                for word in POSIX_WORDS:
                    self.assertNotIn(word.encode(), text)
                # Each tells the oldest Windows it runs on.
                self.assertTrue(b"Windows XP with Service Pack 3" in
                                re.sub(rb"\s+", b" ", text),
                                "the oldest Windows goes untold")

    def test_type_shows_the_text_as_it_is(self):
        for path in ARGS.texts:
            with self.subTest(text=os.path.basename(path)):
                lines = read(path).decode("ascii",
                                          errors="replace").split("\r\n")
                shown = typed_on_a_console(path).split("\n")
                # The console keeps what stays on one of its lines; the first
                # lines are the page's head, with nothing before them.
                self.assertEqual([l.rstrip() for l in shown[:3]],
                                 [l.rstrip() for l in lines[:3]])


if __name__ == "__main__":
    run_cases("windows_papers", [sys.argv[0]] + UNITTEST_ARGS)
