#!/usr/bin/env python3
"""Writes the seed databases of the reader's fuzz target: a few well-formed
ones in the layouts writers use, a few that each break one rule, and two
files that are no database.

    tests/make_fuzz_seeds.py [FOLDER]      write them (default: fuzz_seeds/)
    tests/make_fuzz_seeds.py --check DIR   exit 1 unless DIR holds them as made
"""
import os
import random
import sys

import testlib


def database(name, records, **fields):
    """A seed carries pdbwrap's dates, as most databases the reader meets."""
    return testlib.database(name, records, date=testlib.PDBWRAP_DATE, **fields)


def seeds():
    return {
        "one-record.pdb": database(b"song.xm", [b"module data"]),
        "two-records-gap.pdb": database(b"pic.jpg", [b"a" * 40, b"b" * 9],
                                        gap=b"\0\0"),
        "empty-last.pdb": database(b"x.dat", [b"c" * 16, b""]),
        "no-records.pdb": database(b"none", []),
        "full-name.pdb": database(b"n" * 31, [b"d"]),
        "other-type.pdb": database(b"memo", [b"e"], kind=b"DATA",
                                   creator=b"memo"),
        "device-name.pdb": database(b"CON.txt", [b"f"]),
        "path-name.pdb": database(b"../x", [b"g"]),
        "c1-name.pdb": database("csi\u009b2J".encode(), [b"k"]),
        "bidi-name.pdb": database("evil\u202egpj.xm".encode(), [b"l"]),
        "code-page-name.pdb": database(b"\x83\x5b\x9b.txt", [b"m"]),
        "offsets-down.pdb": database(b"y", [b"hh", b"i"], offsets=[96, 94]),
        "count-too-big.pdb": database(b"z", [b"j"], count=300),
        # No database at all.
        "jpeg-renamed.pdb": testlib.jpeg_like(600),
        "noise.pdb": random.Random(22).randbytes(400),
    }


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    if len(argv) == 3 and argv[1] == "--check":
        stale = []
        for name, data in seeds().items():
            try:
                with open(os.path.join(argv[2], name), "rb") as f:
                    if f.read() != data:
                        stale.append(name)
            except OSError as e:
                stale.append("%s (%s)" % (name, e.strerror))
        if stale:
            print("not as tests/make_fuzz_seeds.py makes them: " +
                  ", ".join(stale), file=sys.stderr)
            return 1
        return 0
    if len(argv) > 2 or (len(argv) == 2 and argv[1].startswith("-")):
        print("\n".join(__doc__.strip().splitlines()[-2:]), file=sys.stderr)
        return 2
    folder = argv[1] if len(argv) == 2 else os.path.join(here, "fuzz_seeds")
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds().items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
