#!/usr/bin/env python3
"""End-to-end tests of pdbunwrap: the real program, run in scratch folders
over databases that pdbwrap or the tests themselves made.
"""

import argparse
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from testlib import (AS_OTHER_USERS, CP1252, ENDED_PID, FOLD_PAIRS, Volume,
                     another_users_file, bind_socket, check_power_cut,
                     console_text, database, jpeg_like, kill_at_the_rename,
                     make_locale, open_files, pattern_bytes,
                     power_cut_moments, power_cut_script, read_as_nobody,
                     run_cases, short_alias,
                     unwritable_outputs, wait_until)

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

_parser = argparse.ArgumentParser()
_parser.add_argument("--program", required=True, help="pdbunwrap")
_parser.add_argument("--wrapper", required=True, help="pdbwrap")
_parser.add_argument("--version", required=True, help="the expected version")
_parser.add_argument("--emulator", action="append", default=[],
                     help="one word of the command that runs the programs, "
                          "given once per word")
_parser.add_argument("--unknown-ids-program", default="",
                     help="a test build whose volume gives no file IDs")
_parser.add_argument("--windows", action="store_true",
                     help="the programs are a Windows build")
ARGS, UNITTEST_ARGS = _parser.parse_known_args()

PROGRAM = os.path.abspath(ARGS.program)
WRAPPER = os.path.abspath(ARGS.wrapper)
EMULATOR = ARGS.emulator
WINDOWS = ARGS.windows
if not WINDOWS:
    # Names reach the report as they are only where the locale is UTF-8;
    # the cases of other locales set their own.
    os.environ["LC_ALL"] = "C.UTF-8"
EOL = b"\r\n" if WINDOWS else b"\n"

# Sizes around the record boundaries of pdbwrap's 54,000-byte records.
SIZES = (0, 1, 53999, 54000, 54001, 107999, 108000, 108001, 299 * 54000 + 17)


def report(*lines):
    return b"".join(line.encode() + EOL for line in lines)


class Folder:
    """A scratch folder to run the programs in."""

    def __init__(self, test):
        self.path = tempfile.mkdtemp(prefix="pdbunwrap-e2e-")
        test.addCleanup(shutil.rmtree, self.path, ignore_errors=True)

    def join(self, *names):
        return os.path.join(self.path, *names)

    def write(self, name, data):
        with open(self.join(name), "wb") as f:
            f.write(data)
        return data

    def read(self, *names):
        with open(self.join(*names), "rb") as f:
            return f.read()

    def entries(self, *names):
        return set(os.listdir(self.join(*names)))

    def run(self, args=(), cwd=None, program=PROGRAM, env=None):
        return subprocess.run(EMULATOR + [program] + list(args),
                              cwd=cwd or self.path, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                              timeout=600, env=env)


class RoundTrip(unittest.TestCase):
    def test_what_pdbwrap_wrote_comes_back_byte_for_byte(self):
        f = Folder(self)
        os.mkdir(f.join("src"))
        sources = {}
        # The samples, as the script makes them.
        subprocess.run([sys.executable, os.path.join(ROOT, "tools",
                                                     "make-examples.py"),
                        f.join("src")], check=True)
        for name in os.listdir(f.join("src")):
            sources[name] = f.read("src", name)
        for i, size in enumerate(SIZES):
            name = "size-%d.dat" % size
            sources[name] = f.write(os.path.join("src", name),
                                    pattern_bytes(size, i))
        r = f.run(cwd=f.join("src"), program=WRAPPER)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        databases = sorted(n[:n.rindex(".")] + ".pdb" for n in sources)
        self.assertEqual(len(set(databases)), len(sources))
        os.mkdir(f.join("out"))
        r = f.run(["-C", "out"] + [os.path.join("src", d) for d in databases])
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        by_database = {n[:n.rindex(".")] + ".pdb": n for n in sources}
        self.assertEqual(r.stdout, report(*(
            "src/%s: %s, %d bytes" % (d, by_database[d],
                                      len(sources[by_database[d]]))
            for d in databases)))
        self.assertEqual(f.entries("out"), set(sources))
        for name, data in sources.items():
            self.assertTrue(f.read("out", name) == data, name)

    def test_databases_of_another_writer(self):
        # Other writers put two zero bytes after the list and their own
        # attributes and unique IDs in it; records of any size, empty ones
        # among them.
        f = Folder(self)
        records = [pattern_bytes(n, n) for n in (3, 0, 70000, 1, 0)]
        cases = (("other", "DWAK", "KERV", []),
                 ("other.bin", "DWAK", "KERV", ["-t"]),  # with -t as well
                 ("memo.txt", "DATA", "memo", ["--any-type"]))
        for name, kind, creator, options in cases:
            db = "%s.pdb" % kind
            image = bytearray(database(name, records, kind.encode(),
                                       creator.encode(), gap=b"\0\0"))
            for k in range(len(records)):
                # A dirty record with a unique ID of its own.
                image[78 + 8 * k + 4:78 + 8 * k + 8] = bytes(
                    (0x40, 0x6F, 0x10, 0x01 + k))
            f.write(db, bytes(image))
            r = f.run(options + [db])
            self.assertEqual((r.returncode, r.stderr), (0, b""), name)
            self.assertEqual(r.stdout, report("%s: %s, %d bytes" % (
                db, name, sum(map(len, records)))))
            self.assertTrue(f.read(name) == b"".join(records), name)


class Listing(unittest.TestCase):
    def test_lists_and_writes_nothing(self):
        f = Folder(self)
        f.write("a.pdb", database("song.xm", [b"x" * 54000, b"yz"]))
        f.write("b.pdb", database("n" * 31, [b""]))
        f.write("c.pdb", database("memo", [b"hi"], kind=b"DATA",
                                  creator=b"memo"))
        f.write("d.pdb", database("none", []))
        before = f.entries()
        r = f.run(["-l", "a.pdb", "b.pdb", "c.pdb", "d.pdb"])
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(r.stdout, report(
            "a.pdb: song.xm, type DWAK, creator KERV, 2 records, 54002 bytes",
            "b.pdb: %s, type DWAK, creator KERV, 1 record, 0 bytes "
            "(the name may have been cut)" % ("n" * 31),
            "c.pdb: memo, type DATA, creator memo, 1 record, 2 bytes",
            "d.pdb: none, type DWAK, creator KERV, 0 records, 0 bytes"))
        self.assertEqual(f.entries(), before)

    def test_a_listing_shows_names_that_cannot_be_written_here(self):
        # A listing writes nothing, so a name that is no file name here (a
        # device on Windows, a path) is shown, not refused; unwrapping it
        # still fails.  The device names come from pdbwrap itself.
        f = Folder(self)
        for source in ("com1.dat", "nul.xm", "con.dat"):
            f.write(source, source.upper().encode())
        r = f.run(program=WRAPPER)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        f.write("up.pdb", database("../up.dat", [b"up"]))
        f.write("colon.pdb", database("a:b.xm", [b"ab"]))
        before = f.entries()
        r = f.run(["-l", "com1.pdb", "nul.pdb", "con.pdb", "up.pdb",
                   "colon.pdb"])
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(r.stdout, report(
            "com1.pdb: com1.dat, type DWAK, creator KERV, 1 record, 8 bytes",
            "nul.pdb: nul.xm, type DWAK, creator KERV, 1 record, 6 bytes",
            "con.pdb: con.dat, type DWAK, creator KERV, 1 record, 7 bytes",
            "up.pdb: ../up.dat, type DWAK, creator KERV, 1 record, 2 bytes",
            "colon.pdb: a:b.xm, type DWAK, creator KERV, 1 record, 2 bytes"))
        self.assertEqual(f.entries(), before)
        refused = ["up.pdb", "colon.pdb"]
        if WINDOWS:
            refused.append("con.pdb")
        for db in refused:
            with self.subTest(db=db):
                r = f.run([db])
                self.assertEqual(r.returncode, 1)
                self.assertRegex(r.stderr, b"^pdbunwrap: " +
                                 re.escape(db.encode()) + b": ")
                self.assertEqual(f.entries(), before)

    def test_a_full_name_field_is_noted_when_unwrapping(self):
        f = Folder(self)
        name = "averyverylongname_longer_than_3"
        f.write("x.pdb", database(name, [b"data"]))
        r = f.run(["x.pdb"])
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(r.stdout, report(
            "x.pdb: %s, 4 bytes (the name may have been cut)" % name))
        self.assertEqual(f.read(name), b"data")


    def test_every_name_that_pdbwrap_cut_is_noted(self):
        # pdbwrap cuts a long name back to a whole character, which may
        # leave the field up to three bytes short of full.
        if WINDOWS:
            # Under cp932 a kanji takes two bytes.
            env = make_locale(self, "ja_JP.UTF-8")
            cases = (("a" * 23 + ".dat", "a" * 23 + ".dat", False),
                     ("a" * 30 + "\u65e5.dat", "a" * 30, True),
                     ("a" * 29 + "\u65e5.dat", "a" * 29 + "\u65e5", True))
            encoding = "cp932"
        else:
            env = None
            cases = (("a" * 23 + ".dat", "a" * 23 + ".dat", False),
                     ("a" * 28 + "\U0001f600.dat", "a" * 28, True),
                     ("a" * 29 + "\u20ac\u20ac.dat", "a" * 29, True),
                     ("a" * 30 + "\u00e9.dat", "a" * 30, True),
                     ("a" * 31 + ".dat", "a" * 31, True),
                     # Not cut, but as long as a cut could leave it.
                     ("a" * 24 + ".dat", "a" * 24 + ".dat", True))
            encoding = "utf-8"
        for source, field, noted in cases:
            f = Folder(self)
            f.write(source, b"payload")
            r = f.run(program=WRAPPER, env=env)
            self.assertEqual((r.returncode, r.stderr), (0, b""), source)
            db = source[:source.rindex(".")] + ".pdb"
            r = f.run(["-l", db], env=env)
            self.assertEqual((r.returncode, r.stderr), (0, b""), source)
            self.assertEqual(r.stdout, db.encode(encoding) + b": " +
                             field.encode(encoding) +
                             b", type DWAK, creator KERV, 1 record, 7 bytes" +
                             (b" (the name may have been cut)" if noted
                              else b"") + EOL, source)


class Refusals(unittest.TestCase):
    def test_malformed_databases_are_refused_with_nothing_written(self):
        good = database("ok.dat", [b"abc", b"de"])
        cases = [
            ("empty", b"", "shorter than a database header (0 bytes, a "
             "header has 78)"),
            ("a short header", good[:77], "shorter than a database header "
             "(77 bytes, a header has 78)"),
            ("a list past the end", good[:93], "the list of 2 records runs "
             "past the end of the file (93 bytes)"),
            ("cut inside the records", good[:96],
             "record 1 starts at 97, past the end of the file (96 bytes)"),
            ("an offset in the list",
             database("ok.dat", [b"abc", b"de"], offsets=[93, 97]),
             "record 0 starts at 93, inside the header and record list "
             "(they end at 94)"),
            ("an offset past the end",
             database("ok.dat", [b"abc", b"de"], offsets=[94, 200]),
             "record 1 starts at 200, past the end of the file (99 bytes)"),
            ("offsets going down",
             database("ok.dat", [b"abc", b"de"], offsets=[97, 94]),
             "record 1 starts at 94, before record 0 (at 97)"),
            ("no zero in the name field", database(b"x" * 32, [b"a"]),
             "the name field has no terminating zero"),
            ("an empty name", database("", [b"a"]), "the name field is empty"),
            ("another type", database("x", [b"a"], kind=b"TEXt",
                                      creator=b"REAd"),
             "type \"TEXt\" and creator \"REAd\", not DWAK and KERV "
             "(--any-type takes it)"),
            ("a resource database", database("x", [b"a"], attributes=1),
             "a resource database, not a record database"),
            ("a chained record list", database("x", [b"a"], next_list=7),
             "the record list goes on in a second list, which is not read"),
            # No database at all, whatever its name, and --any-type changes
            # nothing.
            ("a JPEG picture", jpeg_like(3000), "not a Palm database"),
            ("noise", random.Random(22).randbytes(1000),
             "not a Palm database"),
            ("a text", b"To whom it may concern: the enclosed database "
             b"would not open on my handheld, nor on my friend's.\n",
             "not a Palm database"),
        ]
        names = [
            ("../escape", "the name \"../escape\" holds '/', which would make "
             "it a path"),
            ("/abs/name", "the name \"/abs/name\" holds '/', which would make "
             "it a path"),
            ("sub/x", "the name \"sub/x\" holds '/', which would make it a "
             "path"),
            ("..\\escape", "the name \"..\\escape\" holds '\\', which would "
             "make it a path"),
            ("C:x", "the name \"C:x\" holds ':', which would make it a path"),
            ("bell\a", "the name \"bell\\x07\" holds a control character"),
            (".", "the name \".\" names a folder"),
            ("..", "the name \"..\" names a folder"),
            (".profile", "the name \".profile\" begins with a dot"),
        ]
        if WINDOWS:
            names += [
                ("CON", "the name \"CON\" is a device on Windows"),
                ("aux.bmp", "the name \"aux.bmp\" is a device on Windows"),
                ("Com1.txt", "the name \"Com1.txt\" is a device on Windows"),
                ("name.", "the name \"name.\" ends in a dot or a space, which "
                 "Windows drops"),
                ("name ", "the name \"name \" ends in a dot or a space, which "
                 "Windows drops"),
            ]
        cases += [(n, database(n, [b"payload"]), reason) for n, reason in names]
        file_names = {n for n, _ in names}
        for what, image, reason in cases:
            f = Folder(self)
            os.mkdir(f.join("out"))
            os.mkdir(f.join("out", "sub"))
            f.write("bad.pdb", image)
            for force in ([], ["-f"]):
                r = f.run(force + ["-t" if what != "another type" else "-f",
                                   "-C", "out", "bad.pdb"])
                self.assertEqual(r.returncode, 1, what)
                self.assertEqual(r.stdout, report("bad.pdb - failed"), what)
                self.assertEqual(r.stderr, report("pdbunwrap: bad.pdb: " +
                                                  reason), what)
                self.assertEqual(f.entries(), {"bad.pdb", "out"}, what)
                self.assertEqual(f.entries("out"), {"sub"}, what)
                self.assertEqual(f.entries("out", "sub"), set(), what)
            # To standard output the same checks refuse the same databases,
            # but for the names, which name no file there.
            r = f.run(["-c", "-C", "out", "bad.pdb"] +
                      (["-t"] if what != "another type" else []))
            if what in file_names:
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (0, b"payload", b""), what)
            else:
                self.assertEqual((r.returncode, r.stdout), (1, b""), what)
                self.assertEqual(r.stderr, report("pdbunwrap: bad.pdb: " +
                                                  reason), what)
            self.assertEqual(f.entries(), {"bad.pdb", "out"}, what)
            self.assertEqual(f.entries("out"), {"sub"}, what)

    def test_controls_beyond_ascii_are_refused_and_code_pages_are_not(self):
        # (environment, name field, the file written or None, how the
        # messages show the name).  A field that is UTF-8 is read as
        # characters; one that is not is some code page's bytes, where 0x80
        # to 0x9F are letters, but a whole UTF-8 control is one anywhere.
        if WINDOWS:
            kanji = make_locale(self, "ja_JP.UTF-8")
            # cp1252 reads 0x81 as U+0081 and 0x9B as U+203A; cp932 0x83 0x5B
            # as a katakana.  The report is in the code page.
            cases = [(CP1252, b"a\x81.txt", None, b"a\\u0081.txt"),
                     (CP1252, b"a\x9b.txt", "a\u203a.txt", b"a\x9b.txt"),
                     (kanji, b"\x83\x5b.txt", "\u30bc.txt", b"\x83\x5b.txt")]
        else:
            cases = [(None, name.encode(), None, shown) for name, shown in (
                ("evil\u202egpj.txt", b"evil\\u202Egpj.txt"),
                ("csi\u009b2J", b"csi\\u009B2J"),
                ("a\u0080", b"a\\u0080"),
                ("a\u009f", b"a\\u009F"),
                ("\u2066x", b"\\u2066x"),
                ("x\u2069", b"x\\u2069"),
                ("\u202ax", b"\\u202Ax"))]
            cases += [
                (None, b"\xff\xc2\x9b.txt", None, b"\\xFF\\u009B.txt"),
                (None, b"\x9b2J.txt", os.fsdecode(b"\x9b2J.txt"),
                 b"\\x9B2J.txt"),
                (None, b"\x83\x5b.txt", os.fsdecode(b"\x83\x5b.txt"),
                 b"\\x83[.txt"),
                (None, "\u00a0\u2029.txt".encode(), "\u00a0\u2029.txt",
                 "\u00a0\u2029.txt".encode())]
        for env, field, written, shown in cases:
            with self.subTest(field=field):
                f = Folder(self)
                f.write("a.pdb", database(field, [b"data"]))
                r = f.run(["a.pdb"], env=env)
                if written is None:
                    self.assertEqual((r.returncode, r.stdout, r.stderr), (
                        1, report("a.pdb - failed"),
                        b"pdbunwrap: a.pdb: the name \"" + shown +
                        b"\" holds a control character" + EOL))
                    self.assertEqual(f.entries(), {"a.pdb"})
                else:
                    self.assertEqual((r.returncode, r.stdout, r.stderr), (
                        0, b"a.pdb: " + shown + b", 4 bytes" + EOL, b""))
                    self.assertEqual(f.entries(), {"a.pdb", written})
                    self.assertEqual(f.read(written), b"data")

    def test_a_database_cut_inside_its_last_record_unwraps_shorter(self):
        # No record lengths to check it by: the last record ends where the
        # file does.  Cut before the last record starts, it is refused.
        whole = database("song.xm", [b"a" * 54000, b"tail of the song"])
        f = Folder(self)
        f.write("cut.pdb", whole[:-5])
        r = f.run(["cut.pdb"])
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(r.stdout, report("cut.pdb: song.xm, 54011 bytes"))
        self.assertTrue(f.read("song.xm") == b"a" * 54000 + b"tail of the")
        f.write("cut.pdb", whole[:78 + 16 + 53999])
        r = f.run(["-f", "cut.pdb"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, report("cut.pdb - failed"))

    def test_a_failed_database_does_not_stop_the_run(self):
        f = Folder(self)
        f.write("a.pdb", database("../a", [b"a"]))
        f.write("b.pdb", database("b", [b"bb"]))
        r = f.run(["a.pdb", "missing.pdb", "b.pdb"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, report("a.pdb - failed",
                                          "missing.pdb - failed",
                                          "b.pdb: b, 2 bytes"))
        self.assertRegex(r.stderr, b"^pdbunwrap: a.pdb: [^\r\n]+" + EOL +
                         b"pdbunwrap: missing.pdb: [^\r\n]+" + EOL + b"$")
        self.assertEqual(f.read("b"), b"bb")


class ShownNames(unittest.TestCase):
    def test_the_names_of_the_command_line_show_on_one_line(self):
        # The database's own name is checked before it is shown; the FILE
        # arguments and the folder are shown escaped, in the report and in
        # the diagnostics alike.
        names = [("evil\u202egpj.pdb", "evil\\u202Egpj.pdb"),
                 ("csi\u009b2J.pdb", "csi\\u009B2J.pdb")]
        if not WINDOWS:
            names += [("a\nb.pdb", "a\\x0Ab.pdb"),
                      ("\x1b[2J.pdb", "\\x1B[2J.pdb"),
                      (os.fsdecode(b"\x9b.pdb"), "\\x9B.pdb")]
        for name, shown in names:
            with self.subTest(name=name):
                f = Folder(self)
                f.write(name, database("x.txt", [b"data"]))
                missing = "no" + name
                r = f.run([name, missing, "-C", name], env=CP1252)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, b"")
                self.assertRegex(r.stderr, b"^pdbunwrap: " +
                                 re.escape(shown.encode()) + b": [^\r\n]+" +
                                 EOL + b"$")
                r = f.run(["-l", name, missing], env=CP1252)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, report(
                    shown + ": x.txt, type DWAK, creator KERV, 1 record, "
                    "4 bytes", "no" + shown + " - failed"))
                self.assertRegex(r.stderr, b"^pdbunwrap: no" +
                                 re.escape(shown.encode()) + b": [^\r\n]+" +
                                 EOL + b"$")
                self.assertEqual(f.entries(), {name})

    @unittest.skipIf(WINDOWS, "POSIX locales")
    def test_outside_utf_8_no_byte_of_a_c1_control_reaches_the_terminal(self):
        # U+00DB is C3 9B, and an 8-bit terminal takes 0x9B for CSI: where
        # the locale's character set is not UTF-8 every byte from 0x80 to
        # 0x9F is escaped, wherever it stands.  A locale the system lacks
        # is judged by its name.
        raw = "x\u00db2J.dat"
        escaped = b"x\xc3\\x9B2J"
        for locale, c1_escaped in (("C", True), ("POSIX", True),
                                   ("C.UTF-8", False),
                                   ("xx_YY.ISO-8859-1", True),
                                   ("xx_YY.UTF-8", False)):
            with self.subTest(locale=locale):
                env = dict(os.environ, LC_ALL=locale)
                f = Folder(self)
                f.write(raw, b"data")
                wrapped = f.run([], program=WRAPPER, env=env)
                self.assertEqual((wrapped.returncode, wrapped.stderr), (0, b""))
                # The database's name field keeps the name's own bytes.
                self.assertEqual(f.read("x\u00db2J.pdb")[:9], raw.encode())
                listed = f.run(["-l", "x\u00db2J.pdb"], env=env)
                os.mkdir(f.join("out"))
                f.write(os.path.join("out", raw), b"earlier")
                kept = f.run(["-C", "out", "x\u00db2J.pdb"], env=env)
                stem = escaped if c1_escaped else "x\u00db2J".encode()
                self.assertEqual((wrapped.stdout, listed.stdout, kept.stderr), (
                    b"%s.dat%s.pdb%s.dat - ok\n" % (stem, stem, stem),
                    b"%s.pdb: %s.dat, type DWAK, creator KERV, 1 record, "
                    b"4 bytes\n" % (stem, stem),
                    b"pdbunwrap: %s.pdb: %s.dat exists; kept it\n" %
                    (stem, stem)))
                if c1_escaped:
                    for out in (wrapped.stdout, listed.stdout, kept.stderr):
                        self.assertNotIn(b"\x9b", out)


class Outputs(unittest.TestCase):
    def test_an_existing_file_is_kept_without_force_replaced_with_it(self):
        f = Folder(self)
        f.write("x.pdb", database("x.dat", [b"new data"]))
        f.write("x.dat", b"earlier")
        r = f.run(["x.pdb"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, report("x.pdb: x.dat, 8 bytes - failed"))
        self.assertEqual(r.stderr, report(
            "pdbunwrap: x.pdb: x.dat exists; kept it"))
        self.assertEqual(f.read("x.dat"), b"earlier")
        self.assertEqual(f.entries(), {"x.pdb", "x.dat"})
        for option in ("-f", "--force"):
            f.write("x.dat", b"earlier")
            r = f.run([option, "x.pdb"])
            self.assertEqual((r.returncode, r.stderr), (0, b""))
            self.assertEqual(r.stdout, report("x.pdb: x.dat, 8 bytes"))
            self.assertEqual(f.read("x.dat"), b"new data")
            self.assertEqual(f.entries(), {"x.pdb", "x.dat"})

    def test_two_databases_of_one_run_for_one_name_keep_the_first(self):
        # SONG.XM is song.xm where the volume folds case; elsewhere it is
        # a file of its own.
        f = Folder(self)
        f.write("a.pdb", database("song.xm", [b"first"]))
        f.write("b.pdb", database("song.xm", [b"second"]))
        f.write("c.pdb", database("SONG.XM", [b"third"]))
        folds = os.path.exists(f.join("A.PDB")) or WINDOWS
        for options in ([], ["-f"]):
            for name in ("song.xm", "SONG.XM"):
                if os.path.exists(f.join(name)):
                    os.remove(f.join(name))
            r = f.run(options + ["a.pdb", "b.pdb", "c.pdb"])
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stdout, report(
                "a.pdb: song.xm, 5 bytes", "b.pdb: song.xm, 6 bytes - failed",
                "c.pdb: SONG.XM, 5 bytes" + (" - failed" if folds else "")))
            kept = ("pdbunwrap: %s: %s was written from a.pdb in this run; "
                    "kept it, wrote nothing")
            self.assertEqual(r.stderr, report(
                kept % ("b.pdb", "song.xm"),
                *([kept % ("c.pdb", "SONG.XM")] if folds else [])))
            self.assertEqual(f.read("song.xm"), b"first")
            written = {"song.xm"} if folds else {"song.xm", "SONG.XM"}
            self.assertEqual(f.entries(), {"a.pdb", "b.pdb", "c.pdb"} | written)
            if not folds:
                self.assertEqual(f.read("SONG.XM"), b"third")

    def test_no_output_replaces_a_file_of_the_command_line(self):
        # Read already or still to come, a FILE is never written over, by
        # whatever spelling or link the output's name reaches it.  Each
        # case: the files (a database's name, or "->" and a link's target),
        # options, FILEs with the database each one reads (None when it
        # cannot be opened) and the reason it fails, if it does, and what
        # the run writes, from which database.
        def kept(name, shown):
            return ("%s would replace a file named on the command line "
                    "(%s); kept it, wrote nothing" % (name, shown))

        cases = [
            ("itself, and one named later",
             {"self.pdb": "self.pdb", "a.pdb": "other.pdb",
              "other.pdb": "o.dat"}, [],
             [("self.pdb", "self.pdb", kept("self.pdb", "self.pdb")),
              ("a.pdb", "a.pdb", kept("other.pdb", "other.pdb")),
              ("other.pdb", "other.pdb", None)], {"o.dat": "other.pdb"}),
            ("another spelling, seen from -C",
             {"out/x.pdb": "x.pdb", "out/y.pdb": "y"}, ["-C", "out"],
             [("./out/../out/y.pdb", "out/y.pdb", None),
              ("out//x.pdb", "out/x.pdb", kept("x.pdb", "out//x.pdb"))],
             {"out/y": "out/y.pdb"}),
        ]
        if not WINDOWS:
            cases += [
                ("the file a link leads to",
                 {"t.pdb": "t.pdb", "l.pdb": "->t.pdb"}, [],
                 [("l.pdb", "t.pdb", kept("t.pdb", "l.pdb"))], {}),
                ("the link itself", {"t.pdb": "l.pdb", "l.pdb": "->t.pdb"},
                 [], [("l.pdb", "t.pdb", kept("l.pdb", "l.pdb"))], {}),
                # Nothing there yet: the name the link leads to is kept
                # free, so that the FILE never reads this run's output.
                ("a link that leads where nothing is",
                 {"db1.pdb": "target.pdb", "later.pdb": "->target.pdb"}, [],
                 [("db1.pdb", "db1.pdb", kept("target.pdb", "later.pdb")),
                  ("later.pdb", None, "No such file or directory")], {}),
                ("two links that lead where nothing is",
                 {"db1.pdb": "target.pdb", "later.pdb": "->out/mid",
                  "out/mid": "->../target.pdb"}, [],
                 [("db1.pdb", "db1.pdb", kept("target.pdb", "later.pdb")),
                  ("later.pdb", None, "No such file or directory")], {}),
                # Replacing a link on the way would make the FILE lead to
                # this run's output.
                ("a link that the FILE's link leads through",
                 {"db1.pdb": "mid", "t.pdb": "t.txt", "later.pdb": "->out/mid",
                  "out/mid": "->../t.pdb"}, ["-C", "out"],
                 [("db1.pdb", "db1.pdb", kept("mid", "later.pdb")),
                  ("later.pdb", "t.pdb", None)], {"out/t.txt": "t.pdb"}),
            ]
        programs = [("", PROGRAM)]
        if ARGS.unknown_ids_program:
            # Where no identity is known, the full path tells, folded as
            # the names of one run are.
            programs.append(("no file IDs: ",
                             os.path.abspath(ARGS.unknown_ids_program)))
            cases.append(
                ("another case", {"Some.pdb": "some.PDB"}, [],
                 [("SOME.pdb", "Some.pdb", kept("some.PDB", "SOME.pdb"))], {}))
        for label, program in programs:
            for what, files, options, runs, written in cases:
                for force in ([], ["-f"]):
                    what_ran = label + what + (" -f" if force else "")
                    f = Folder(self)
                    os.mkdir(f.join("out"))
                    images = {}
                    for path, name in files.items():
                        if name.startswith("->"):
                            os.symlink(name[2:], f.join(path))
                        else:
                            images[path] = f.write(path, database(
                                name, [("from " + path).encode()]))
                    before = f.entries() | {"out/" + n for n in f.entries("out")}
                    r = f.run(force + options + [arg for arg, _, _ in runs],
                              program=program)
                    self.assertEqual(r.returncode, 1, what_ran)
                    self.assertEqual(r.stdout, report(*(
                        "%s: %s, %d bytes%s" % (
                            arg, files[path], len("from " + path),
                            " - failed" if reason else "")
                        if path else arg + " - failed"
                        for arg, path, reason in runs)), what_ran)
                    self.assertEqual(r.stderr, report(*(
                        "pdbunwrap: %s: %s" % (arg, reason)
                        for arg, _, reason in runs if reason)), what_ran)
                    after = f.entries() | {"out/" + n for n in f.entries("out")}
                    self.assertEqual(after, before | set(written), what_ran)
                    for path, image in images.items():
                        self.assertEqual(f.read(path), image, what_ran)
                    for path, source in written.items():
                        self.assertEqual(f.read(path),
                                         ("from " + source).encode(), what_ran)

    def test_a_full_fat_card_is_told_as_full(self):
        # fusefat answers a write that finds the volume full with EPERM.
        v = Volume(self, "fat", PROGRAM, EMULATOR, WINDOWS)
        v.source("big.pdb", database("big.dat", [pattern_bytes(60 * 10**6)]))
        v.run('cp "$SRC/big.pdb" .; run 1 big.pdb; keep 1')
        self.assertEqual(v.result(1), (
            1, report("big.pdb: big.dat, 60000000 bytes - failed"),
            report("pdbunwrap: big.pdb: big.dat: No space left on device")))
        self.assertEqual(v.entries(1), {"big.pdb"})

    def test_on_a_volume_without_identities_the_path_tells(self):
        # FAT through FUSE numbers files by no identity that holds; there
        # the full path, folded, must find the FILE in another spelling.
        v = Volume(self, "fat", PROGRAM, EMULATOR, WINDOWS)
        images = {"self.pdb": "self.pdb", "a.pdb": "other.pdb",
                  "other.pdb": "o.dat", "Some.pdb": "some.PDB"}
        for path, name in images.items():
            images[path] = v.source(path, database(
                name, [("from " + path).encode()]))
        v.run('cp "$SRC"/* .; run 1 -f self.pdb a.pdb other.pdb SOME.PDB; '
              'keep 1')
        rc, out, err = v.result(1)
        self.assertEqual(rc, 1)
        self.assertEqual(out, report(
            "self.pdb: self.pdb, 13 bytes - failed",
            "a.pdb: other.pdb, 10 bytes - failed",
            "other.pdb: o.dat, 14 bytes",
            "SOME.PDB: some.PDB, 13 bytes - failed"))
        kept = "would replace a file named on the command line"
        self.assertEqual(err, report(
            "pdbunwrap: self.pdb: self.pdb %s (self.pdb); kept it, wrote "
            "nothing" % kept,
            "pdbunwrap: a.pdb: other.pdb %s (other.pdb); kept it, wrote "
            "nothing" % kept,
            "pdbunwrap: SOME.PDB: some.PDB %s (SOME.PDB); kept it, wrote "
            "nothing" % kept))
        self.assertEqual(v.entries(1), set(images) | {"o.dat"})
        for path, image in images.items():
            self.assertEqual(v.read(1, path), image, path)
        self.assertEqual(v.read(1, "o.dat"), b"from other.pdb")

    @unittest.skipIf(WINDOWS, "POSIX modes")
    def test_a_file_is_read_by_no_more_people_than_its_database(self):
        # (database's mode, umask, the file's mode), as cp gives them.
        for mode, mask, expected in ((0o644, 0o022, 0o644),
                                     (0o666, 0o027, 0o640),
                                     (0o600, 0o000, 0o600)):
            with self.subTest(mode=oct(mode), umask=oct(mask)):
                f = Folder(self)
                f.write("a.pdb", database("a", [b"A"]))
                os.chmod(f.join("a.pdb"), mode)
                r = subprocess.run(EMULATOR + [PROGRAM, "a.pdb"], cwd=f.path,
                                   capture_output=True,
                                   stdin=subprocess.DEVNULL, timeout=60,
                                   preexec_fn=lambda: os.umask(mask))
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(os.stat(f.join("a")).st_mode & 0o7777,
                                 expected)
        if not AS_OTHER_USERS:
            self.skipTest("root and setpriv, to read as another user")
        # Root unwraps a link to another user's private database.
        f = Folder(self)
        os.chmod(f.path, 0o755)
        os.symlink(another_users_file(self, database("keys", [b"secret"])),
                   f.join("keys.pdb"))
        f.write("open.pdb", database("open", [b"anyone's"]))
        r = subprocess.run(EMULATOR + [PROGRAM, "keys.pdb", "open.pdb"],
                           cwd=f.path, capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=60,
                           preexec_fn=lambda: os.umask(0o022))
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        for name, readable in (("keys", False), ("open", True)):
            seen = read_as_nobody(f.join(name))
            self.assertEqual(seen.returncode == 0, readable, name)
            self.assertNotIn(b"secret", seen.stdout)

    def test_a_directory_in_place_of_the_output(self):
        f = Folder(self)
        f.write("d.pdb", database("d", [b"data"]))
        os.mkdir(f.join("d"))
        r = f.run(["-f", "d.pdb"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, report("d.pdb: d, 4 bytes - failed"))
        self.assertRegex(r.stderr, b"^pdbunwrap: d.pdb: d: [^\r\n]+" + EOL + b"$")
        self.assertEqual(f.entries(), {"d.pdb", "d"})
        self.assertEqual(f.entries("d"), set())

    @unittest.skipIf(WINDOWS, "symbolic links")
    def test_a_link_in_place_of_the_output_is_replaced_not_written_through(self):
        f = Folder(self)
        f.write("keep", b"not to be touched")
        os.symlink("keep", f.join("x"))
        f.write("x.pdb", database("x", [b"payload"]))
        r = f.run(["-f", "x.pdb"])
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertFalse(os.path.islink(f.join("x")))
        self.assertEqual(f.read("x"), b"payload")
        self.assertEqual(f.read("keep"), b"not to be touched")

    def test_into_another_folder(self):
        # FILE stays relative to where the program started, the outputs go
        # in DIR, also when DIR is given relative to the start.
        f = Folder(self)
        os.makedirs(f.join("start", "in"))
        os.makedirs(f.join("elsewhere", "out"))
        f.write(os.path.join("start", "in", "a.pdb"), database("a", [b"A"]))
        f.write(os.path.join("elsewhere", "b.pdb"), database("b", [b"B"]))
        r = f.run(["-C", os.path.join("..", "elsewhere", "out"),
                   os.path.join("in", "a.pdb"),
                   os.path.join("..", "elsewhere", "b.pdb")],
                  cwd=f.join("start"))
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(f.entries("elsewhere", "out"), {"a", "b"})
        self.assertEqual(f.read("elsewhere", "out", "a"), b"A")
        self.assertEqual(f.read("elsewhere", "out", "b"), b"B")
        self.assertEqual(f.entries("start"), {"in"})

    def test_a_folder_that_is_not_there(self):
        f = Folder(self)
        f.write("a.pdb", database("a", [b"A"]))
        r = f.run(["-C", "nowhere", "a.pdb"])
        self.assertEqual((r.returncode, r.stdout), (1, b""))
        self.assertRegex(r.stderr, b"^pdbunwrap: nowhere: [^\r\n]+" + EOL + b"$")
        self.assertEqual(f.entries(), {"a.pdb"})


@unittest.skipIf(WINDOWS, "POSIX resource limits, signals and system calls")
class PosixFaults(unittest.TestCase):
    def test_a_full_disk_keeps_the_earlier_file_and_leaves_nothing(self):
        limit = 100000

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        for earlier in (None, b"an earlier file"):
            f = Folder(self)
            f.write("big.pdb", database("big", [pattern_bytes(54000)] * 3))
            if earlier:
                f.write("big", earlier)
            r = subprocess.run(EMULATOR + [PROGRAM, "-f", "big.pdb"],
                               cwd=f.path, capture_output=True,
                               stdin=subprocess.DEVNULL, timeout=60,
                               preexec_fn=limit_file_size)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stdout, report("big.pdb: big, 162000 bytes - failed"))
            self.assertEqual(r.stderr, report("pdbunwrap: big.pdb: big: File too large"))
            self.assertEqual(f.entries(), {"big.pdb"} | ({"big"} if earlier else set()))
            if earlier:
                self.assertEqual(f.read("big"), earlier)

    @unittest.skipUnless(shutil.which("strace"), "no strace to inject a read error")
    def test_a_read_error_names_the_database(self):
        f = Folder(self)
        f.write("x.pdb", database("x", [pattern_bytes(300000)]))
        r = subprocess.run(["strace", "-f", "-o", os.devnull, "-e",
                            "inject=splice:error=EIO:when=1"] + EMULATOR +
                           [PROGRAM, "x.pdb"],
                           cwd=f.path, capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=60,
                           # LeakSanitizer cannot run under a tracer.
                           env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
        if b"ptrace" in r.stderr and r.returncode != 1:
            self.skipTest("strace cannot trace here: %r" % r.stderr)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, report("x.pdb: x, 300000 bytes - failed"))
        self.assertEqual(r.stderr, report("pdbunwrap: x.pdb: Input/output error"))
        self.assertEqual(f.entries(), {"x.pdb"})

    @unittest.skipUnless(shutil.which("strace"), "no strace to see the opens")
    def test_a_device_or_fifo_named_is_never_opened(self):
        # Opening a device may act (a watchdog arms, a tape rewinds): the
        # FILE is looked at without being opened, and refused.
        f = Folder(self)
        os.symlink("/dev/zero", f.join("dz.pdb"))
        os.mkfifo(f.join("ff.pdb"))
        os.symlink("ff.pdb", f.join("lf.pdb"))
        trace = f.join("trace")
        named = ["dz.pdb", "ff.pdb", "lf.pdb"]
        for args in (["-l"], ["-C", "out"], []):
            with self.subTest(args=args):
                if args[1:] == ["out"]:
                    os.mkdir(f.join("out"))
                r = subprocess.run(
                    ["strace", "-f", "-y", "-o", trace, "-e",
                     "trace=open,openat"] + EMULATOR + [PROGRAM] + args +
                    named,
                    cwd=f.path, capture_output=True, stdin=subprocess.DEVNULL,
                    timeout=60, env=dict(os.environ,
                                         ASAN_OPTIONS="detect_leaks=0"))
                if b"ptrace" in r.stderr and r.returncode != 1:
                    self.skipTest("strace cannot trace here: %r" % r.stderr)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, b"".join(
                    report(n + " - failed") for n in named))
                self.assertEqual(r.stderr, b"".join(
                    report("pdbunwrap: %s: not a regular file" % n)
                    for n in named))
                with open(trace) as t:
                    opened = [l for l in t
                              if re.search(r"= \d+</dev/zero|= \d+<.*/ff\.pdb>",
                                           l) and "O_PATH" not in l]
                self.assertEqual(opened, [])
                self.assertEqual(f.entries() - {"trace", "out"}, set(named))

    def test_an_interrupted_run_leaves_nothing(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            f = Folder(self)
            os.mkdir(f.join("out"))
            # A sparse database, so large that the copy is still going when
            # the signal lands.
            with open(f.join("big.pdb"), "wb") as big:
                big.write(database("big", [b""]))
                big.truncate(2**31)
            proc = subprocess.Popen(EMULATOR + [PROGRAM, "-C", "out", "big.pdb"],
                                    cwd=f.path, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            # Wait until the output is open: a descriptor in "out".
            wait_until(self, lambda: any(l.startswith(f.join("out"))
                                         for l in open_files(proc.pid)),
                       proc, "the copy began")
            proc.send_signal(sig)
            self.assertEqual(proc.wait(timeout=60), -sig)
            self.assertEqual(f.entries("out"), set())


@unittest.skipIf(WINDOWS, "flock")
class Leftovers(unittest.TestCase):
    def test_the_folder_written_into_is_cleared(self):
        import fcntl
        ended, held = (".pdbwrap-%d-%d.tmp" % (ENDED_PID, n) for n in (0, 1))
        live = ".pdbwrap-%d-0.tmp" % os.getpid()
        for args, into in ((["a.pdb"], ""), (["-C", "out", "a.pdb"], "out")):
            with self.subTest(args=args):
                f = Folder(self)
                os.mkdir(f.join("out"))
                f.write("a.pdb", database("a", [b"A"]))
                for folder in ("", "out"):
                    for name in (ended, held, live):
                        f.write(os.path.join(folder, name), b"left")
                # Locked as a run on another machine holds its file.
                fd = os.open(f.join(into, held), os.O_RDONLY)
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX)
                    r = f.run(args)
                finally:
                    os.close(fd)
                self.assertEqual((r.returncode, r.stderr), (0, report(
                    "pdbunwrap: %s: removed, left by an ended run" % ended)))
                other = "out" if into == "" else ""
                self.assertEqual(f.entries(into) - {"a", "a.pdb", "out"},
                                 {held, live})
                self.assertEqual(f.entries(other) - {"a", "a.pdb", "out"},
                                 {ended, held, live})

    def test_a_leftover_named_as_a_database_to_read_is_kept(self):
        # A replacing database killed at its rename is whole under its
        # hidden name, and may be given to read back.
        given, other = (".pdbwrap-%d-%d.tmp" % (ENDED_PID, n) for n in (0, 1))
        for args, into in (([given], ""),
                           (["-C", "out", os.path.join("out", given)], "out")):
            with self.subTest(args=args):
                f = Folder(self)
                os.mkdir(f.join("out"))
                f.write(os.path.join(into, given), database("a", [b"A"]))
                f.write(os.path.join(into, other), b"left")
                r = f.run(args)
                self.assertEqual((r.returncode, r.stderr), (0, report(
                    "pdbunwrap: %s: removed, left by an ended run" % other)))
                self.assertEqual(f.entries(into) - {"out"}, {given, "a"})
                self.assertEqual(f.read(into, "a"), b"A")

    def test_a_run_that_waits_says_so_once_naming_the_folder(self):
        import fcntl
        f = Folder(self)
        os.mkdir(f.join("out"))
        f.write("a.pdb", database("a", [b"A"]))
        held = os.open(f.join("out"), os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(held, fcntl.LOCK_EX)
            proc = subprocess.Popen(
                EMULATOR + [PROGRAM, "-C", "out", "a.pdb"], cwd=f.path,
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE)
            time.sleep(3)
            self.assertIsNone(proc.poll())
        finally:
            os.close(held)
        stdout, stderr = proc.communicate(timeout=60)
        self.assertEqual((proc.returncode, stderr), (0, report(
            "pdbunwrap: out: waiting for another run in this folder")))
        self.assertEqual(f.read("out", "a"), b"A")

    @unittest.skipUnless(sys.platform.startswith("linux") and
                         shutil.which("strace"), "strace and /proc")
    def test_a_kill_between_the_hidden_link_and_the_rename_is_cleared(self):
        f = Folder(self)
        with open(f.join("big.pdb"), "wb") as big:
            big.write(database("big", [b""]))
            big.truncate(2**28)  # long enough a copy to attach to
        f.write("big", b"an earlier file")
        left = kill_at_the_rename(
            self, EMULATOR + [PROGRAM, "-f", "big.pdb"], f.path,
            dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
        self.assertEqual(f.read("big"), b"an earlier file")
        f.write("big.pdb", database("big", [b"new"]))
        r = f.run(["-f", "big.pdb"])
        self.assertEqual((r.returncode, r.stderr), (0, report(
            "pdbunwrap: %s: removed, left by an ended run" % left)))
        self.assertEqual(f.entries(), {"big.pdb", "big"})
        self.assertEqual(f.read("big"), b"new")


@unittest.skipIf(WINDOWS, "a Windows command line holds 32,767 characters")
class ManyFiles(unittest.TestCase):
    def test_the_cost_of_each_file_stays_the_same_however_many_are_named(self):
        # Every output is checked against the places of all the FILEs: an
        # index keeps that linear.  The outputs exist already, so each
        # database is read and checked, and refused, and nothing written:
        # what is timed is the program's own work, not the volume's.
        f = Folder(self)
        os.mkdir(f.join("out"))
        names = ["d%05d.pdb" % k for k in range(30000)]
        for name in names:
            f.write(name, database(name[:-4], [b"x"]))
            f.write(os.path.join("out", name[:-4]), b"")

        def cost(count):
            """The least processor time of two runs over `count` FILEs."""
            best = None
            for _ in range(2):
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                r = subprocess.run(EMULATOR + [PROGRAM, "-C", "out"] +
                                   names[:count], cwd=f.path,
                                   stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, timeout=600)
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr.count(b" exists; kept it"), count)
                spent = (after.ru_utime - before.ru_utime +
                         after.ru_stime - before.ru_stime)
                best = spent if best is None else min(best, spent)
            return best

        few, many = cost(5000), cost(30000)
        self.assertLessEqual(many, 8 * few, "5,000 FILEs took %.2f s of "
                             "processor time, 30,000 took %.2f s" % (few, many))


@unittest.skipIf(WINDOWS, "flock")
class HeldFolders(unittest.TestCase):
    LIMIT = 60  # seconds a run waits for the folder
    MARGIN = 30

    def hold_folder(self, folder):
        """Holds the lock of `folder` from another process, as an
        unprivileged user where the tests run as root: anyone who may read
        a folder may lock it.  Returns once the lock is held."""
        import fcntl
        command = ["flock", folder, "sleep", "600"]
        if AS_OTHER_USERS:
            command = ["setpriv", "--reuid=65534", "--regid=65534",
                       "--clear-groups"] + command
        # A session of its own, so that its sleep, which shares the lock,
        # goes with it.
        holder = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL,
                                  start_new_session=True)
        self.addCleanup(holder.wait)
        self.addCleanup(os.killpg, holder.pid, signal.SIGKILL)
        probe = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            deadline = time.monotonic() + 30
            while True:
                self.assertIsNone(holder.poll(), "the holder ended")
                self.assertLess(time.monotonic(), deadline)
                try:
                    fcntl.flock(probe, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    fcntl.flock(probe, fcntl.LOCK_UN)  # not yet: again
                    time.sleep(0.01)
                except BlockingIOError:
                    return
        finally:
            os.close(probe)

    @unittest.skipUnless(shutil.which("flock"), "no flock to hold a folder")
    def test_a_folder_held_for_ever_fails_both_programs_within_a_minute(self):
        f = Folder(self)
        os.chmod(f.path, 0o755)
        f.write("a.xm", b"module")
        f.write("a.pdb", database("a", [b"A"]))
        f.write("b.pdb", database("b", [b"B"]))
        self.hold_folder(f.path)
        runs = {}
        started = time.monotonic()
        for name, command in (("pdbwrap", [WRAPPER]),
                              ("pdbunwrap", [PROGRAM, "b.pdb"])):
            runs[name] = subprocess.Popen(
                EMULATOR + command, cwd=f.path, stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.addCleanup(lambda p=runs[name]: p.poll() is None and p.kill())
        for name, proc in runs.items():
            try:
                stdout, stderr = proc.communicate(
                    timeout=self.LIMIT + self.MARGIN -
                    (time.monotonic() - started))
            except subprocess.TimeoutExpired:
                self.fail("%s still waits after %d s" % (
                    name, self.LIMIT + self.MARGIN))
            self.assertGreaterEqual(time.monotonic() - started, self.LIMIT)
            self.assertEqual((proc.returncode, stdout, stderr), (1, b"", report(
                "%s: .: waiting for another run in this folder" % name,
                "%s: .: another run has held this folder for %d s; nothing "
                "converted" % (name, self.LIMIT))))
        self.assertEqual(f.entries(), {"a.xm", "a.pdb", "b.pdb"})
        self.assertEqual(f.read("a.pdb"), database("a", [b"A"]))


@unittest.skipUnless(WINDOWS, "Windows sharing modes")
class WindowsLeftovers(unittest.TestCase):
    def test_a_file_open_without_sharing_delete_is_kept(self):
        # pdbunwrap reads a database so: one named as a leftover stands for
        # a live run of another session or machine, which no lock shows.
        f = Folder(self)
        os.mkdir(f.join("out"))
        f.write("a.xm", b"module")
        ended, held = (".pdbwrap-%d-%d.tmp" % (ENDED_PID, n) for n in (0, 1))
        f.write(ended, b"left")
        with open(f.join(held), "wb") as big:
            big.write(database("big", [b""]))
            big.truncate(2**31)
        reader = subprocess.Popen(EMULATOR + [PROGRAM, "-C", "out", held],
                                  cwd=f.path, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: reader.poll() is None and reader.kill())
        wait_until(self, lambda: f.entries("out"), reader, "the copy began",
                   seconds=60)
        r = f.run(program=WRAPPER)
        self.assertIsNone(reader.poll(), "the copy ended too soon")
        reader.send_signal(signal.SIGINT)
        reader.wait(timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, report(
            "pdbwrap: %s: removed, left by an ended run" % ended)))
        self.assertEqual(f.entries(), {"a.xm", "a.pdb", "out", held})


class Volumes(unittest.TestCase):
    def test_names_that_exfat_takes_for_one_keep_the_first(self):
        # exFAT folds every letter, not only ASCII, and gives no identities
        # to tell: the names alone must, for what this run wrote and for
        # the FILEs of the command line.
        v = Volume(self, "exfat", PROGRAM, EMULATOR, WINDOWS)
        firsts, seconds = [], []
        for i, (first, second) in enumerate(FOLD_PAIRS):
            firsts.append(os.path.join(v.sources, "a%02d.pdb" % i))
            seconds.append(os.path.join(v.sources, "b%02d.pdb" % i))
            v.source(firsts[-1], database(first + ".dat", [b"first"]))
            v.source(seconds[-1], database(second + ".dat", [b"second"]))
        v.source("x.pdb", database("\u01af.pdb", [b"x"]))
        v.source("\u01b0.pdb", database("w.dat", [b"from the FILE"]))
        v.run('run 1 -f %s; keep 1; rm ./*; cp "$SRC"/x.pdb "$SRC"/\u01b0.pdb .; '
              'run 2 -f x.pdb \u01b0.pdb; keep 2' %
              " ".join('"%s"' % path for path in firsts + seconds))
        kept = "kept it, wrote nothing"
        self.assertEqual(v.result(1), (1, report(
            *["%s: %s.dat, 5 bytes" % (path, first)
              for path, (first, _) in zip(firsts, FOLD_PAIRS)],
            *["%s: %s.dat, 6 bytes - failed" % (path, second)
              for path, (_, second) in zip(seconds, FOLD_PAIRS)]),
            report(*["pdbunwrap: %s: %s.dat was written from %s in this run; "
                     "%s" % (path, second, first_path, kept)
                     for path, first_path, (_, second)
                     in zip(seconds, firsts, FOLD_PAIRS)])))
        self.assertEqual(v.entries(1),
                         {first + ".dat" for first, _ in FOLD_PAIRS})
        for first, _ in FOLD_PAIRS:
            self.assertEqual(v.read(1, first + ".dat"), b"first", first)
        self.assertEqual(v.result(2), (1, report(
            "x.pdb: \u01af.pdb, 1 bytes - failed",
            "\u01b0.pdb: w.dat, 13 bytes"),
            report("pdbunwrap: x.pdb: \u01af.pdb would replace a file named "
                   "on the command line (\u01b0.pdb); " + kept)))
        self.assertEqual(v.entries(2), {"x.pdb", "\u01b0.pdb", "w.dat"})
        self.assertEqual(v.read(2, "w.dat"), b"from the FILE")

    def test_power_cuts_keep_every_file_that_was_told(self):
        # 100 databases unwrapped, half of them with -f over a file there
        # already, cut at random moments and once just after the run.
        labels, new, old = [], {}, {}
        for k in range(100):
            labels.append("%03d-%s.pdb" % (k, "x" * 200))
            new["f%03d.txt" % k] = pattern_bytes(
                2**20 if k % 25 == 3 else 3000 + k, k)
        lines = ["./%s: f%03d.txt, %d bytes" % (
            label, k, len(new["f%03d.txt" % k])) for k, label in enumerate(labels)]
        seed, moments = power_cut_moments(3)
        for kind in ("ext4", "xfs"):
            v = Volume(self, kind, PROGRAM, EMULATOR, WINDOWS)
            for k, label in enumerate(labels):
                name = "f%03d.txt" % k
                v.source(label, database(name, [new[name]]))
                if k % 2 == 0:
                    old[name] = v.source(name, pattern_bytes(2000 + k, k + 1))
            v.run(power_cut_script(moments, "-f ./*.pdb"))
            self.assertEqual(v.result("whole")[:2], (0, report(*lines)))
            for k, moment in enumerate(moments, 1):
                with self.subTest(kind=kind, moment=moment, seed=seed):
                    check_power_cut(self, v, k, moment, {
                        line.encode(): "f%03d.txt" % n
                        for n, line in enumerate(lines)}, new, old)

    @unittest.skipUnless(shutil.which("strace") and not EMULATOR,
                         "strace of the program itself")
    def test_a_run_flushes_by_the_batch(self):
        # 300 files on ext4, every third with -f over an older one: a few
        # flushes for the run, not one or two for each file; each file whole
        # under its name, and the rules of a run met within one batch.
        labels, new = [], {}
        for k in range(300):
            labels.append("%03d.pdb" % k)
            new["f%03d.txt" % k] = pattern_bytes(100 + k, k)
        # LeakSanitizer cannot run under a tracer.
        v = Volume(self, "ext4", PROGRAM, EMULATOR, WINDOWS, traced_env=dict(
            os.environ, ASAN_OPTIONS="detect_leaks=0"))
        for k, label in enumerate(labels):
            v.source(label, database("f%03d.txt" % k, [new["f%03d.txt" % k]]))
        v.source("again.pdb", database("f007.txt", [b"later"]))
        v.source("input.pdb", database("000.pdb", [b"over a FILE"]))
        v.run(r"""
cp "$SRC"/*.pdb .
for k in $(seq -w 0 3 299); do printf older >f$k.txt; done
RUNNER="strace -f -o $OUT/trace -e trace=syncfs,fsync,fdatasync"
run 1 -f ./*.pdb; keep 1
""", traced=True)
        kept = "kept it, wrote nothing"
        self.assertEqual(v.result(1), (1, report(
            *["./%s: f%03d.txt, %d bytes" % (label, k, 100 + k)
              for k, label in enumerate(labels)],
            "./again.pdb: f007.txt, 5 bytes - failed",
            "./input.pdb: 000.pdb, 11 bytes - failed"), report(
            "pdbunwrap: ./again.pdb: f007.txt was written from ./007.pdb in "
            "this run; " + kept,
            "pdbunwrap: ./input.pdb: 000.pdb would replace a file named on "
            "the command line (./000.pdb); " + kept)))
        with open(os.path.join(v.out, "trace")) as f:
            flushes = re.findall(r"^\d+ +(syncfs|fsync|fdatasync)\(",
                                 f.read(), re.MULTILINE)
        self.assertIn("syncfs", flushes)
        self.assertLessEqual(len(flushes), 4, flushes)
        self.assertEqual(v.entries(1), set(new) | set(labels) | {
            "again.pdb", "input.pdb", "lost+found"})
        for name, data in new.items():
            self.assertEqual(v.read(1, name), data, name)

    def test_names_that_fold_alike_are_two_files_on_ext4(self):
        # ext4 tells case apart and gives identities that hold: each
        # database writes its own file, new or, with -f, over an older one.
        v = Volume(self, "ext4", PROGRAM, EMULATOR, WINDOWS)
        v.source("a.pdb", database("\u00c9mile.txt", [b"first"]))
        v.source("b.pdb", database("\u00e9mile.txt", [b"second"]))
        v.run('cp "$SRC"/* .; run 1 a.pdb b.pdb; keep 1; '
              'rm ./*.txt; printf old >"\u00e9mile.txt"; '
              'run 2 -f a.pdb b.pdb; keep 2')
        for n in (1, 2):
            self.assertEqual(v.result(n), (0, report(
                "a.pdb: \u00c9mile.txt, 5 bytes",
                "b.pdb: \u00e9mile.txt, 6 bytes"), b""), n)
            self.assertEqual(v.entries(n), {"a.pdb", "b.pdb", "lost+found",
                                            "\u00c9mile.txt", "\u00e9mile.txt"})
            self.assertEqual(v.read(n, "\u00c9mile.txt"), b"first")
            self.assertEqual(v.read(n, "\u00e9mile.txt"), b"second")


@unittest.skipUnless(WINDOWS, "code pages and wide arguments of the Windows build")
class WindowsNames(unittest.TestCase):
    def test_the_console_shows_names_as_they_are(self):
        # The console is given characters, not the code page's bytes: names
        # that cp1252 cannot hold show as they are, in the report and in
        # the diagnostic alike.
        moscow = "\u041c\u043e\u0441\u043a\u0432\u0430.pdb"
        gone = "\u0416\u0443\u043a.pdb"
        f = Folder(self)
        f.write(moscow, database("real", [b"right"]))
        command = EMULATOR + ["cmd", "/c", "Z:" + PROGRAM.replace("/", "\\"),
                              moscow, gone]
        lines = console_text(command, f.path, CP1252).split("\n")
        self.assertEqual(lines[:2], [moscow + ": real, 5 bytes",
                                     gone + " - failed"])
        self.assertRegex(lines[2], "^pdbunwrap: " + gone + ": [^\n]+$")
        self.assertEqual(lines[3:], [""])
        self.assertEqual(f.read("real"), b"right")

    def test_the_name_field_is_read_in_the_code_page(self):
        f = Folder(self)
        f.write("a.pdb", database(b"caf\xe9 \x80.txt", [b"menu"]))
        r = f.run(["a.pdb"], env=CP1252)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(r.stdout, b"a.pdb: caf\xe9 \x80.txt, 4 bytes" + EOL)
        self.assertEqual(f.entries(), {"a.pdb", "caf\u00e9 \u20ac.txt"})
        self.assertEqual(f.read("caf\u00e9 \u20ac.txt"), b"menu")

    def test_half_a_character_is_refused(self):
        # Under cp932 0x82 begins a two-byte character; alone before the
        # zero it reads as nothing.
        env = make_locale(self, "ja_JP.UTF-8")
        f = Folder(self)
        f.write("a.pdb", database(b"x\x82", [b"data"]))
        r = f.run(["a.pdb"], env=env)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"a.pdb - failed" + EOL)
        self.assertEqual(r.stderr, b"pdbunwrap: a.pdb: the name \"x\\x82\" "
                         b"cannot be read in the ANSI code page" + EOL)
        self.assertEqual(f.entries(), {"a.pdb"})

    def test_a_diagnostic_spells_names_as_the_report_does(self):
        # One line, one encoding: the database's name, the name field and
        # the system's reason all in the code page, as the report has them.
        cases = (
            ("d\u00e9.pdb", b"caf\xe9:x.txt", False, [],
             rb"d\xe9\.pdb: the name \"caf\xe9:x\.txt\" holds ':', which "
             rb"would make it a path"),
            # A folder where the file goes: the reason is the system's.
            ("d\u00e9.pdb", b"caf\xe9.txt", True, ["-f"],
             rb"d\xe9\.pdb: caf\xe9\.txt: [^\r\n]+"),
        )
        for source, field, in_the_way, options, diagnostic in cases:
            with self.subTest(field=field):
                f = Folder(self)
                f.write(source, database(field, [b"data"]))
                if in_the_way:
                    os.mkdir(f.join(field.decode("cp1252")))
                r = f.run(options + [source], env=CP1252)
                self.assertEqual(r.returncode, 1)
                self.assertRegex(r.stdout, rb"^d\xe9\.pdb[^\r\n]* - failed" +
                                 EOL + rb"$")
                self.assertRegex(r.stderr,
                                 rb"^pdbunwrap: " + diagnostic + EOL + rb"$")

    def test_wildcards_are_expanded_by_long_names(self):
        # No shell expands them on Windows; a folder part stays as given.
        f = Folder(self)
        os.mkdir(f.join("sub"))
        f.write(os.path.join("sub", "b.pdb"), database("b", [b"B"]))
        f.write(os.path.join("sub", "a.pdb"), database("a", [b"A"]))
        f.write(os.path.join("sub", "c.pdbx"), database("c", [b"C"]))
        os.mkdir(f.join("sub", "d.pdb"))
        r = f.run(["-l", "sub\\*.pdb", "none*.pdb"], env=CP1252)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, report(
            "sub\\a.pdb: a, type DWAK, creator KERV, 1 record, 1 bytes",
            "sub\\b.pdb: b, type DWAK, creator KERV, 1 record, 1 bytes",
            "none*.pdb - failed"))
        self.assertRegex(r.stderr, b"^pdbunwrap: none\\*\\.pdb: [^\r\n]+" + EOL + b"$")

    def test_failures_are_told_in_the_users_terms(self):
        f = Folder(self)
        bind_socket(self, f.path, "sock.pdb")
        long_name = "n" * 252 + ".pdb"

        def diagnostic(args):
            r = f.run(args)
            self.assertEqual(r.returncode, 1, args)
            line = r.stderr.decode()
            self.assertTrue(line.startswith("pdbunwrap: "), line)
            return line[line.index(": ", 11) + 2:].rstrip()

        # A pattern that matches nothing fails as a missing file, and a
        # missing -C folder as a missing folder in a path does.
        missing_file = diagnostic(["-l", "missing.pdb"])
        missing_folder = diagnostic(["-l", "nowhere\\a.pdb"])
        cases = (
            (["-l", "none*.pdb"], missing_file),
            (["-C", "nowhere", "a.pdb"], missing_folder),
            (["-l", "sock.pdb"], "not a regular file"),
            (["-l", long_name],
             "the name is 256 characters long; a name holds at most 255"),
        )
        for args, reason in cases:
            with self.subTest(args=[a[:12] for a in args]):
                self.assertEqual(diagnostic(args), reason)
        self.assertEqual(f.entries(), {"sock.pdb"})

    def test_a_name_that_is_the_short_alias_of_another_file(self):
        # The name field REPO~SDM.DOC, say, is the alias of report
        # final.docx: kept with and without -f, and named as the user has it.
        for options in ([], ["-f"]):
            with self.subTest(options=options):
                f = Folder(self)
                f.write("report final.docx", b"precious")
                alias = short_alias(self, EMULATOR, f.path, "report final.docx")
                f.write("a.pdb", database(alias, [b"database"]))
                r = f.run(options + ["a.pdb"])
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, report(
                    "a.pdb: %s, 8 bytes - failed" % alias))
                self.assertEqual(r.stderr, report(
                    "pdbunwrap: a.pdb: %s is the short name of report "
                    "final.docx; kept it" % alias))
                self.assertEqual(f.read("report final.docx"), b"precious")
                self.assertEqual(f.entries(), {"report final.docx", "a.pdb"})

    def test_wildcards_match_characters_ignoring_their_case(self):
        f = Folder(self)
        for name in ("\u00e9.pdb", "\u00c9T\u00c9.pdb", "ab.pdb"):
            f.write(name, database(name[:-4].encode("cp1252"), [b"x"]))
        line = b"%s: %s, type DWAK, creator KERV, 1 record, 1 bytes" + EOL
        cases = (
            ("?.pdb", [b"\xe9"]),
            ("\u00e9*.pdb", [b"\xc9T\xc9", b"\xe9"]),
            ("\u00c9?\u00e9.PDB", [b"\xc9T\xc9"]),
        )
        for pattern, listed in cases:
            with self.subTest(pattern=pattern):
                r = f.run(["-l", pattern], env=CP1252)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(r.stdout, b"".join(
                    line % (name + b".pdb", name) for name in listed))

    def test_databases_with_device_names_are_the_files(self):
        # Named as they are, by a pattern, by a path, or read into a folder
        # named aux, com1.pdb, nul.pdb and con.pdb are the files and never
        # the serial port, the null device or the console.
        f = Folder(self)
        os.mkdir(f.join("src"))
        os.mkdir(f.join("aux"))
        held = {"com1.pdb": "modem", "nul.pdb": "nothing", "con.pdb": "screen"}
        for name, inside in held.items():
            f.write(os.path.join("src", name),
                    database(inside, [inside.upper().encode()]))
        line = "%s: %s, type DWAK, creator KERV, 1 record, %d bytes"
        cases = (
            (["com1.pdb", "nul.pdb", "con.pdb"],
             ["com1.pdb", "nul.pdb", "con.pdb"]),
            (["co?1.pdb", "n*.pdb"], ["com1.pdb", "nul.pdb"]),
            ([".\\con.pdb", "..\\src\\nul.pdb"],
             [".\\con.pdb", "..\\src\\nul.pdb"]),
        )
        for args, listed in cases:
            with self.subTest(args=args):
                r = f.run(["-l"] + args, cwd=f.join("src"))
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                names = [held[shown.split("\\")[-1]] for shown in listed]
                self.assertEqual(r.stdout, report(*(
                    line % (shown, name, len(name))
                    for shown, name in zip(listed, names))))
        r = f.run(["-C", "..\\aux", "com1.pdb", "con.pdb"], cwd=f.join("src"))
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(f.entries("aux"), {"modem", "screen"})
        self.assertEqual(f.read("aux", "screen"), b"SCREEN")

    def test_a_database_named_outside_the_code_page_is_found(self):
        # The argument comes from the wide command line: no best fit turns
        # it into another file's name.
        f = Folder(self)
        f.write("\u0141\u00f3d\u017a.pdb", database("real", [b"right"]))
        f.write("Lodz.pdb", database("wrong", [b"wrong"]))
        r = f.run(["\u0141\u00f3d\u017a.pdb"], env=CP1252)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        # The report spells the name in the code page, a character's number
        # where it cannot.
        self.assertEqual(r.stdout,
                         b"\\u0141\xf3d\\u017A.pdb: real, 5 bytes" + EOL)
        self.assertEqual(f.read("real"), b"right")
        self.assertNotIn("wrong", f.entries())


class ToStandardOutput(unittest.TestCase):
    def test_any_name_comes_back_whole_through_a_pipe_or_into_a_file(self):
        # Names that no file here may have, or whose extension the 31 bytes
        # of the name field cut off; line ends and every byte value stay.
        names = ["a" * 40 + ".dat", "x.dat"]
        if not WINDOWS:
            names += ["a:b.xm", "tab\there.jpg"]
        for i, name in enumerate(names):
            f = Folder(self)
            data = f.write(name, bytes(range(256)) * 3 + b"\n\r\n" +
                           pattern_bytes(54000 * 2 + 5, i))
            r = f.run(program=WRAPPER)
            self.assertEqual((r.returncode, r.stderr), (0, b""), name)
            db = name[:name.rindex(".")] + ".pdb"
            os.remove(f.join(name))
            r = f.run(["-c", db])
            self.assertEqual((r.returncode, r.stderr), (0, b""), name)
            self.assertTrue(r.stdout == data, name)
            # Into a file, and one opened for appending, which the kernel
            # copy refuses: the same bytes after what it held.
            for mode, before in (("wb", b""), ("ab", b"kept")):
                f.write("out", before)
                with open(f.join("out"), mode) as out:
                    r = subprocess.run(EMULATOR + [PROGRAM, "--stdout", db],
                                       cwd=f.path, stdout=out,
                                       stderr=subprocess.PIPE,
                                       stdin=subprocess.DEVNULL, timeout=600)
                self.assertEqual((r.returncode, r.stderr), (0, b""), name)
                self.assertTrue(f.read("out") == before + data, (name, mode))
            self.assertEqual(f.entries(), {db, "out"}, name)

    def test_writes_no_file_and_needs_no_free_name(self):
        # A file of the database's name stays as it is, without -f or with.
        f = Folder(self)
        f.write("x.pdb", database("x", [b"new"]))
        f.write("x", b"old")
        for args in (["-c", "x.pdb"], ["-cf", "x.pdb"]):
            r = f.run(args)
            self.assertEqual((r.returncode, r.stdout, r.stderr),
                             (0, b"new", b""), args)
            self.assertEqual(f.read("x"), b"old")
            self.assertEqual(f.entries(), {"x.pdb", "x"})

    def test_a_missing_database_fails_with_nothing_written(self):
        f = Folder(self)
        r = f.run(["-c", "gone.pdb"])
        self.assertEqual((r.returncode, r.stdout), (1, b""))
        self.assertRegex(r.stderr, b"^pdbunwrap: gone.pdb: [^\r\n]+" + EOL +
                         b"$")

    def test_a_terminal_is_refused_before_the_database_is_read(self):
        import pty
        f = Folder(self)
        f.write("x.pdb", database("x", [b"secret"]))
        main, secondary = pty.openpty()
        try:
            r = subprocess.run(EMULATOR + [PROGRAM, "-c", "x.pdb"],
                               cwd=f.path, stdout=secondary,
                               stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, timeout=600)
            os.set_blocking(main, False)
            try:
                shown = os.read(main, 4096)
            except (BlockingIOError, OSError):
                shown = b""
        finally:
            os.close(secondary)
            os.close(main)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr, report(
            "pdbunwrap: standard output is a terminal; send the data to a "
            "file or a pipe"))
        self.assertNotIn(b"secret", shown)

    @unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full")
    def test_a_failed_write_names_standard_output(self):
        f = Folder(self)
        f.write("x.pdb", database("x", [pattern_bytes(300000)]))
        with open("/dev/full", "wb") as full:
            r = subprocess.run(EMULATOR + [PROGRAM, "-c", "x.pdb"],
                               cwd=f.path, stdout=full, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, timeout=600)
        self.assertEqual(r.returncode, 1)
        # Written by the system's own call, the reason is the system's.
        reason = b"[^\r\n]+" if WINDOWS else b"No space left on device"
        self.assertRegex(r.stderr, b"^pdbunwrap: x.pdb: standard output: " +
                         reason + EOL + b"$")

    def test_a_failure_midway_leaves_part_written_and_says_so(self):
        # The program waits on a full pipe with most of the data still to
        # copy: the database grows meanwhile, or the reader goes away.
        expected = (("grows", 1, "pdbunwrap: x.pdb: changed while being read; "
                     "the data written is not the database's"),
                    ("reader gone", 1, "pdbunwrap: x.pdb: standard output: "
                     "[^\r\n]+"))
        for what, status, diagnostic in expected:
            f = Folder(self)
            data = pattern_bytes(4 << 20)
            f.write("x.pdb", database("x", [data]))
            proc = subprocess.Popen(EMULATOR + [PROGRAM, "-c", "x.pdb"],
                                    cwd=f.path, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL)
            self.addCleanup(lambda p=proc: p.poll() is None and p.kill())
            start = proc.stdout.read(1000)
            self.assertEqual(start, data[:1000], what)
            if what == "grows":
                with open(f.join("x.pdb"), "ab") as db:
                    db.write(b"more")
                rest = proc.stdout.read()
                self.assertTrue(len(start + rest) <= len(data) + 4, what)
            else:
                proc.stdout.close()
            _, err = proc.communicate(timeout=600)
            self.assertEqual(proc.returncode, status, what)
            self.assertRegex(err, ("^" + diagnostic).encode() + EOL + b"$",
                             what)
            if what == "reader gone":
                self.assertEqual(err, report(
                    "pdbunwrap: x.pdb: standard output: Broken pipe"))
            self.assertEqual(f.entries(), {"x.pdb"}, what)

    @unittest.skipIf(WINDOWS, "Wine's handle of an inherited descriptor "
                     "gives no identity to compare")
    def test_standard_output_that_is_the_database_is_refused(self):
        # Opened for reading and writing it would be overwritten from its
        # header on; for appending, it would grow while being read.  A
        # hard link is the same file by another name.
        for mode, link in (("r+b", False), ("ab", False), ("ab", True)):
            f = Folder(self)
            db = database("x", [pattern_bytes(100000)])
            f.write("x.pdb", db)
            target = "x.pdb"
            if link:
                os.link(f.join("x.pdb"), f.join("y.pdb"))
                target = "y.pdb"
            with open(f.join(target), mode) as out:
                r = subprocess.run(EMULATOR + [PROGRAM, "-c", "x.pdb"],
                                   cwd=f.path, stdout=out,
                                   stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, timeout=600)
            self.assertEqual(r.returncode, 1, (mode, link))
            self.assertEqual(r.stderr, report(
                "pdbunwrap: x.pdb: standard output is this database; "
                "nothing written"), (mode, link))
            self.assertTrue(f.read("x.pdb") == db, (mode, link))

    @unittest.skipUnless(WINDOWS, "a shell expands the names elsewhere")
    def test_a_pattern_that_names_two_databases_is_refused(self):
        f = Folder(self)
        f.write("a.pdb", database("a", [b"A"]))
        f.write("b.pdb", database("b", [b"B"]))
        r = f.run(["-c", "*.pdb"])
        self.assertEqual((r.returncode, r.stdout), (2, b""))
        self.assertEqual(r.stderr, report(
            "pdbunwrap: option '-c' takes one database; *.pdb names 2"))


class CommandLine(unittest.TestCase):
    def test_usage_errors(self):
        f = Folder(self)
        f.write("a.pdb", database("a", [b"A"]))
        cases = (([], "no database named"),
                 (["-x", "a.pdb"], "unknown option '-x'"),
                 (["--frobnicate", "a.pdb"], "unknown option '--frobnicate'"),
                 (["a.pdb", "-C"], "option '-C' needs a folder"),
                 (["--list=yes", "a.pdb"], "option '--list' takes no value"),
                 (["-c", "a.pdb", "a.pdb"], "option '-c' takes one database"),
                 (["-lc", "a.pdb"],
                  "options '-c' and '-l' exclude each other"),
                 (["-\x1b", "a.pdb"], "unknown option '-\\x1B'"),
                 (["--a\nb", "a.pdb"], "unknown option '--a\\x0Ab'"))
        for args, message in cases:
            r = f.run(args)
            self.assertEqual((r.returncode, r.stdout), (2, b""), args)
            self.assertEqual(r.stderr, report(
                "pdbunwrap: " + message, "Try 'pdbunwrap --help' for more."))
            self.assertEqual(f.entries(), {"a.pdb"})

    def test_help_and_version(self):
        f = Folder(self)
        for option in ("-h", "--help") + (("/?",) if WINDOWS else ()):
            r = f.run([option])
            self.assertEqual((r.returncode, r.stderr), (0, b""))
            self.assertTrue(r.stdout.startswith(
                b"Usage: pdbunwrap [OPTION]... FILE..." + EOL), r.stdout)
            for long_option in (b"--stdout", b"--directory", b"--force",
                                b"--list",
                                b"--any-type", b"--help", b"--version"):
                self.assertIn(long_option, r.stdout)
        r = f.run(["--version"])
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(r.stdout, report("pdbunwrap " + ARGS.version))

    def test_a_failed_write_to_standard_output(self):
        # The help and the version fail as the run's report does, on a full
        # device and on a pipe whose reader has gone.
        f = Folder(self)
        f.write("a.pdb", database("a", [b"A"]))
        for output, out, reason in unwritable_outputs():
            for args in (["--help"], ["-h"], ["--version"], ["-l", "a.pdb"]):
                r = subprocess.run(EMULATOR + [PROGRAM] + args, cwd=f.path,
                                   stdout=out, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, timeout=600)
                self.assertEqual(r.returncode, 1, (output, args))
                self.assertEqual(r.stderr, report(
                    "pdbunwrap: standard output: " + reason), (output, args))

    def test_double_dash_ends_the_options(self):
        f = Folder(self)
        f.write("-l", database("listed", [b"not a listing"]))
        r = f.run(["--", "-l"])
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(r.stdout, report("-l: listed, 13 bytes"))
        self.assertEqual(f.read("listed"), b"not a listing")


if __name__ == "__main__":
    run_cases("unwrap_end_to_end", [sys.argv[0]] + UNITTEST_ARGS)
