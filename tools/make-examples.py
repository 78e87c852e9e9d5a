#!/usr/bin/env python3
"""Writes the sample files of examples/, one or two of each kind pdbwrap takes.

The converter never looks inside its sources, but the samples are real,
well-formed files all the same, so that they open in the programs made for
them: two FastTracker 2 modules (.xm), an instrument (.xi), a 2x2 24-bit
bitmap (.bmp), a 16x8 baseline JPEG (.jpg) and a few bytes of data (.dat).

    tools/make-examples.py [FOLDER]      write them (default: examples/)
    tools/make-examples.py --check DIR   exit 1 unless DIR holds them as made
    tools/make-examples.py --list        print their names, one a line
    tools/make-examples.py --names NAME...
                                         exit 1 unless NAMEs are exactly them
"""
import os
import struct
import sys


def fixed(text, size):
    """A text field of `size` bytes, padded with zeros."""
    data = text.encode("ascii")
    assert len(data) <= size
    return data + bytes(size - len(data))


def xm_module(name, channels, rows, pattern, instruments=()):
    """An Extended Module with one pattern, played once.

    `pattern` is the packed pattern data (empty means an empty pattern);
    `instruments` are (name, wave) pairs of one-sample instruments.
    """
    header = struct.pack("<IHHHHHHHH", 276, 1, 0, channels, 1,
                         len(instruments), 1, 6, 125)  # linear, speed 6, 125 BPM
    orders = bytes(256)  # the song plays pattern 0
    data = (b"Extended Module: " + fixed(name, 20) + b"\x1a" +
            fixed("pdbwrap", 20) + struct.pack("<H", 0x0104) + header + orders +
            struct.pack("<IBHH", 9, 0, rows, len(pattern)) + pattern)
    for instrument, wave in instruments:
        data += (struct.pack("<I", 263) + fixed(instrument, 22) +
                 struct.pack("<BHI", 0, 1, 40) + instrument_body())
        data += sample_header(wave) + sample_data(wave)
    return data


def xm_pattern(rows, channels, notes):
    """Packs `notes` ({row: (channel, note, instrument)}) into pattern data."""
    data = bytearray()
    for row in range(rows):
        for channel in range(channels):
            cell = notes.get(row)
            if cell and cell[0] == channel:
                data += bytes([0x80 | 0x01 | 0x02, cell[1], cell[2]])
            else:
                data.append(0x80)  # nothing in this cell
    return bytes(data)


def instrument_body():
    """An instrument's keymap, envelopes, vibrato and fadeout, stored alike in
    a module and in an .xi file."""
    envelope = struct.pack("<HH", 0, 64) + bytes(44)  # one point, full volume
    return (bytes(96) +                        # every note plays sample 0
            envelope + struct.pack("<HH", 0, 32) + bytes(44) +
            bytes([1, 1, 0, 0, 0, 0, 0, 0]) +  # points, sustain and loops
            bytes([1, 0]) +                    # volume envelope on
            bytes([0, 0, 0, 0]) +              # no vibrato
            struct.pack("<H", 0) + bytes(22))


def sample_header(wave):
    return (struct.pack("<IIIBbBBbB", len(wave), 0, len(wave), 64, 0,
                        0x01, 128, 0, 0) +     # forward loop, centre pan
            fixed("square", 22))


def sample_data(wave):
    deltas, last = bytearray(), 0
    for value in wave:  # 8-bit samples are stored as differences
        deltas.append((value - last) & 0xFF)
        last = value
    return bytes(deltas)


def xi_instrument(name, wave):
    """An Extended Instrument holding one 8-bit sample, `wave`."""
    return (b"Extended Instrument: " + fixed(name, 22) + b"\x1a" +
            fixed("pdbwrap", 20) + struct.pack("<H", 0x0102) +
            instrument_body() + struct.pack("<H", 1) +
            sample_header(wave) + sample_data(wave))


def bmp_image(pixels):
    """A bottom-up 24-bit bitmap; `pixels` are rows of (r, g, b), top first."""
    width, height = len(pixels[0]), len(pixels)
    stride = (width * 3 + 3) // 4 * 4
    rows = b""
    for row in reversed(pixels):
        line = b"".join(bytes([b, g, r]) for r, g, b in row)
        rows += line + bytes(stride - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows),
                       2835, 2835, 0, 0)  # 72 dots per inch
    offset = 14 + len(info)
    return (b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) +
            info + rows)


class BitWriter:
    def __init__(self):
        self.data, self.bits, self.count = bytearray(), 0, 0

    def put(self, value, length):
        for i in range(length - 1, -1, -1):
            self.bits = self.bits << 1 | (value >> i & 1)
            self.count += 1
            if self.count == 8:
                self.data.append(self.bits)
                if self.bits == 0xFF:
                    self.data.append(0)  # a stuffed zero after every FF
                self.bits, self.count = 0, 0

    def flush(self):
        while self.count:
            self.put(1, 1)  # pad with ones
        return bytes(self.data)


def huffman_codes(counts, symbols):
    """Canonical codes from the code counts per length, as a JPEG table."""
    codes, code, k = {}, 0, 0
    for length, count in enumerate(counts, start=1):
        for _ in range(count):
            codes[symbols[k]] = (code, length)
            code, k = code + 1, k + 1
        code <<= 1
    return codes


def category(value):
    return abs(value).bit_length()


def jpeg_image(width, levels):
    """A grey baseline JPEG, 8 pixels high, one flat 8x8 block per level.

    Each block has only its DC coefficient, so the whole picture needs two
    small Huffman tables: DC categories and the end-of-block code.
    """
    quant = 8
    dc = [(level - 128) * 8 // quant for level in levels]  # DC = 8 x mean
    diffs = [dc[0]] + [b - a for a, b in zip(dc, dc[1:])]
    dc_symbols = sorted({category(d) for d in diffs})
    # Every symbol takes the same length; one more code stays free so that
    # no code is all ones.
    length = len(dc_symbols).bit_length()
    dc_counts = [0] * 16
    dc_counts[length - 1] = len(dc_symbols)
    dc_codes = huffman_codes(dc_counts, dc_symbols)
    ac_counts = [1] + [0] * 15
    ac_codes = huffman_codes(ac_counts, [0x00])

    bits = BitWriter()
    for d in diffs:
        code, size = dc_codes[category(d)]
        bits.put(code, size)
        if d:
            cat = category(d)
            bits.put(d if d > 0 else d + (1 << cat) - 1, cat)
        code, size = ac_codes[0x00]  # end of block: the rest is zero
        bits.put(code, size)
    scan = bits.flush()

    def segment(marker, payload):
        return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload

    jfif = b"JFIF\x00" + struct.pack(">BBBHHBB", 1, 1, 0, 1, 1, 0, 0)
    dqt = bytes([0]) + bytes([quant] * 64)
    sof = struct.pack(">BHHB", 8, 8, width, 1) + bytes([1, 0x11, 0])
    dht = (bytes([0x00]) + bytes(dc_counts) + bytes(dc_symbols) +
           bytes([0x10]) + bytes(ac_counts) + bytes([0x00]))
    sos = bytes([1, 1, 0x00, 0, 63, 0])
    return (b"\xff\xd8" + segment(0xE0, jfif) + segment(0xDB, dqt) +
            segment(0xC0, sof) + segment(0xC4, dht) + segment(0xDA, sos) +
            scan + b"\xff\xd9")


def examples():
    square = [96] * 8 + [-96 & 0xFF] * 8
    lead = xm_pattern(16, 2, {0: (0, 49, 1), 4: (1, 56, 1), 8: (0, 53, 1),
                              12: (1, 61, 1)})
    return {
        "chime.xm": xm_module("chime", 2, 16, lead, [("square", square)]),
        "silence.xm": xm_module("silence", 4, 64, b""),
        "square.xi": xi_instrument("square", square),
        "checker.bmp": bmp_image([[(255, 0, 0), (255, 255, 255)],
                                  [(255, 255, 255), (0, 0, 255)]]),
        "steps.jpg": jpeg_image(16, [64, 192]),
        "notes.dat": b"pdbwrap sample data\n\x00\x01\x02\x03\xfe\xff",
    }


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    if len(argv) == 3 and argv[1] == "--check":
        stale = []
        for name, data in examples().items():
            path = os.path.join(argv[2], name)
            try:
                with open(path, "rb") as f:
                    if f.read() != data:
                        stale.append(name)
            except OSError as e:
                stale.append("%s (%s)" % (name, e.strerror))
        if stale:
            print("not as tools/make-examples.py makes them: " +
                  ", ".join(stale), file=sys.stderr)
            return 1
        return 0
    if argv[1:] == ["--list"]:
        print("\n".join(examples()))
        return 0
    if argv[1:2] == ["--names"]:
        # The build installs the samples by a list of its own.
        made, named = set(examples()), set(argv[2:])
        if made != named:
            print("the samples are %s; named were %s" % (
                ", ".join(sorted(made)), ", ".join(sorted(named)) or "none"),
                file=sys.stderr)
            return 1
        return 0
    if len(argv) > 2 or (len(argv) == 2 and argv[1].startswith("-")):
        print("\n".join(__doc__.strip().splitlines()[-5:]), file=sys.stderr)
        return 2
    folder = argv[1] if len(argv) == 2 else os.path.join(here, "..", "examples")
    os.makedirs(folder, exist_ok=True)
    for name, data in examples().items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
