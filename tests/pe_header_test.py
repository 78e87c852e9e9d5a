#!/usr/bin/env python3
"""The Windows programs say in their PE header the oldest Windows they run
on, Vista (6.0), whose calls they import, so that an older Windows refuses
them by their version instead of failing to find a call.

    pe_header_test.py PROGRAM.exe...
"""

import struct
import sys
import unittest

from testlib import run_cases

PROGRAMS = sys.argv[1:]
VISTA = (6, 0)


def versions(path):
    """The operating system and subsystem versions of a PE file's header."""
    with open(path, "rb") as f:
        image = f.read(4096)
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("%s: no PE header" % path)
    optional = pe + 4 + 20
    os_major, os_minor, _, _, sub_major, sub_minor = struct.unpack_from(
        "<6H", image, optional + 40)
    return (os_major, os_minor), (sub_major, sub_minor)


class PeHeader(unittest.TestCase):
    def test_the_header_names_vista_as_the_oldest_windows(self):
        self.assertTrue(PROGRAMS)
        for program in PROGRAMS:
            with self.subTest(program=program):
                self.assertEqual(versions(program), (VISTA, VISTA))


if __name__ == "__main__":
    run_cases("pe_header", [sys.argv[0]])
