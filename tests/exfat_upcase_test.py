#!/usr/bin/env python3
"""Checks that the case rule takes for one name every two names that an
exFAT volume takes for one: each pair that the up-case table of a volume
made by mkfs.exfat maps alike must fold alike by src/text/upcase_table.inc.
Folding more than the volume costs a false "kept it"; folding less loses a
file.  Skipped (77) without mkfs.exfat.

    exfat_upcase_test.py TABLE
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile


def volume_up_case(image):
    """The up-case table of the exFAT image `image` (code unit -> capital,
    for the units it lists one by one) and the first unit past its end."""
    with open(image, "rb") as f:
        data = f.read()
    sector = 1 << data[108]
    cluster = sector << data[109]
    heap = struct.unpack_from("<I", data, 88)[0]
    root = struct.unpack_from("<I", data, 96)[0]

    def at(number):
        return heap * sector + (number - 2) * cluster

    entries = data[at(root):at(root) + cluster]
    for offset in range(0, len(entries), 32):
        if entries[offset] == 0x82:  # the up-case table's entry
            first, length = struct.unpack_from("<IQ", entries, offset + 20)
            break
    else:
        raise AssertionError("no up-case table in the root folder")
    table = data[at(first):at(first) + length]
    units = struct.unpack("<%dH" % (len(table) // 2), table)
    capitals, unit, i = {}, 0, 0
    while i < len(units):
        # 0xFFFF and a count: that many characters are their own capitals.
        if units[i] == 0xFFFF and i + 1 < len(units):
            unit += units[i + 1]
            i += 2
            continue
        capitals[unit] = units[i]
        unit, i = unit + 1, i + 1
    return capitals, unit


def main(table_path):
    if not shutil.which("mkfs.exfat"):
        print("no mkfs.exfat (Debian: exfatprogs)")
        return 77
    with open(table_path, encoding="ascii") as f:
        ours = {int(small, 16): int(capital, 16) for small, capital in
                re.findall(r"\{0x([0-9A-F]{4}), 0x([0-9A-F]{4})\}", f.read())}
    scratch = tempfile.mkdtemp(prefix="pdbwrap-upcase-")
    try:
        image = os.path.join(scratch, "img")
        with open(image, "wb") as f:
            f.truncate(8 << 20)
        subprocess.run(["mkfs.exfat", image], check=True,
                       stdout=subprocess.DEVNULL)
        volume, end = volume_up_case(image)
    finally:
        shutil.rmtree(scratch)
    if end < 0x10000:
        print("the volume's table ends at U+%04X" % end)
        return 1
    apart = ["U+%04X U+%04X" % (c, capital) for c, capital in volume.items()
             if ours.get(c, c) != ours.get(capital, capital)]
    if apart:
        print("%d pairs that exFAT takes for one fold apart: %s" %
              (len(apart), ", ".join(apart[:20])))
        return 1
    more = sum(1 for c, capital in ours.items()
               if volume.get(c, c) != volume.get(capital, capital))
    print("every pair of the volume's %d folds alike; %d more fold alike "
          "here" % (sum(1 for c, u in volume.items() if c != u), more))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
