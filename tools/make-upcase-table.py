#!/usr/bin/env python3
"""Writes src/text/upcase_table.inc, the capital of every letter that has one.

The table pairs each character of the Basic Multilingual Plane with its
simple uppercase mapping (field 12 of the Unicode character database's
UnicodeData.txt), in order: the rule by which exFAT's and NTFS's up-case
tables, and Windows for FAT long names, take two names for one.

    tools/make-upcase-table.py [--data FILE] [OUTPUT]
                          write it (default: src/text/upcase_table.inc)
    tools/make-upcase-table.py [--data FILE] --check OUTPUT
                          exit 1 unless OUTPUT is as made, 77 without FILE

FILE is Debian's /usr/share/unicode/UnicodeData.txt (package unicode-data)
unless given.
"""
import os
import sys

DATA = "/usr/share/unicode/UnicodeData.txt"
HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "..", "src", "text", "upcase_table.inc")


def pairs(data_path):
    """(character, capital) for each BMP character with a simple capital."""
    result = []
    with open(data_path, encoding="ascii") as data:
        for line in data:
            fields = line.rstrip("\n").split(";")
            if len(fields) != 15 or not fields[12]:
                continue
            small, capital = int(fields[0], 16), int(fields[12], 16)
            if small <= 0xFFFF and capital <= 0xFFFF and small != capital:
                result.append((small, capital))
    return sorted(result)


def table(data_path):
    lines = [
        "// Made by tools/make-upcase-table.py from UnicodeData.txt: do not edit.",
        "// Each character of the Basic Multilingual Plane that has a simple",
        "// uppercase mapping, and that capital, in the order of the first.",
    ]
    entries = ["{0x%04X, 0x%04X}," % pair for pair in pairs(data_path)]
    for start in range(0, len(entries), 4):
        lines.append(" ".join(entries[start:start + 4]))
    return "\n".join(lines) + "\n"


def main(argv):
    data_path, check, output = DATA, False, OUTPUT
    args = list(argv)
    while args:
        arg = args.pop(0)
        if arg == "--data" and args:
            data_path = args.pop(0)
        elif arg == "--check":
            check = True
        elif not arg.startswith("-"):
            output = arg
        else:
            sys.exit(__doc__)
    if not os.path.exists(data_path):
        print("%s: missing (Debian: unicode-data)" % data_path, file=sys.stderr)
        return 77 if check else 1
    made = table(data_path)
    if check:
        with open(output, encoding="ascii") as committed:
            if committed.read() != made:
                print("%s is not what %s makes from %s" %
                      (output, os.path.basename(__file__), data_path),
                      file=sys.stderr)
                return 1
        return 0
    with open(output, "w", encoding="ascii") as out:
        out.write(made)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
