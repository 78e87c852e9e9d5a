#!/usr/bin/env python3
"""End-to-end tests: the real pdbwrap executable, run in scratch folders.

Every database is checked byte for byte against an image built here, field by
field, and read back the way a Palm OS reader reads it (records from their
offsets, dates counted from 1904).
"""

import argparse
import os
import pty
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from testlib import (AS_OTHER_USERS, CP1252, ENDED_PID, FOLD_PAIRS,
                     PDBWRAP_DATE, Volume, another_users_file, bind_socket,
                     check_power_cut, database, earlier_database,
                     kill_at_the_rename, make_locale, open_files,
                     pattern_bytes, power_cut_moments, power_cut_script,
                     read_as_nobody, read_records, run_cases, short_alias,
                     unwritable_outputs, wait_until)

HERE = os.path.dirname(os.path.abspath(__file__))

_parser = argparse.ArgumentParser()
_parser.add_argument("--program", required=True)
_parser.add_argument("--emulator", action="append", default=[],
                     help="one word of the command that runs the program, "
                          "given once per word: --emulator=qemu-s390x "
                          "--emulator=-L --emulator=/usr/s390x-linux-gnu")
_parser.add_argument("--version", required=True, help="the expected version")
_parser.add_argument("--sanitized", action="store_true",
                     help="the program is built with the sanitizers")
_parser.add_argument("--windows", action="store_true",
                     help="the program is a Windows build")
_parser.add_argument("--unknown-ids-program", default="",
                     help="a test build whose volume gives no file IDs")
_parser.add_argument("--renamed-ids-program", default="",
                     help="a test build whose file IDs change on a rename")
ARGS, UNITTEST_ARGS = _parser.parse_known_args()

PROGRAM = os.path.abspath(ARGS.program)
EMULATOR = ARGS.emulator
WINDOWS = ARGS.windows
if not WINDOWS:
    # Names reach the report as they are only where the locale is UTF-8;
    # the cases of other locales set their own.
    os.environ["LC_ALL"] = "C.UTF-8"
EOL = b"\r\n" if WINDOWS else b"\n"

# A database left by an earlier run, of the kind a run may replace.
EARLIER = earlier_database()

LIMIT = 3538889999  # largest source whose record count fits in 16 bits


def expected_header(name, size):
    """The header and record list of a database of a `size`-byte source named
    `name`, as pdbwrap lays them out: the name cut to 31 bytes and a zero,
    54,000 bytes a record."""
    count = size // 54000 + 1
    return database(name.encode()[:31], [], date=PDBWRAP_DATE, count=count,
                    offsets=[78 + 8 * count + 54000 * k for k in range(count)])


def expected_database(name, data):
    """The database for `data` named `name`."""
    return expected_header(name, len(data)) + data


class Folder:
    """A scratch folder to run the program in."""

    def __init__(self, test):
        self.path = tempfile.mkdtemp(prefix="pdbwrap-e2e-")
        test.addCleanup(shutil.rmtree, self.path, ignore_errors=True)

    def join(self, name):
        return os.path.join(self.path, name)

    def write(self, name, data):
        with open(self.join(name), "wb") as f:
            f.write(data)
        return data

    def read(self, name):
        with open(self.join(name), "rb") as f:
            return f.read()

    def entries(self):
        return set(os.listdir(self.path))

    def run(self, args=(), cwd=None, **kwargs):
        kwargs.setdefault("stdout", subprocess.PIPE)
        return subprocess.run(EMULATOR + [PROGRAM] + list(args),
                              cwd=cwd or self.path, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=600, **kwargs)


def in_code_page(text, code_page):
    """`text` as a file or a pipe gets it from the Windows build under the
    ANSI code page `code_page`: each character with no form there as its
    number."""
    shown = b""
    for c in text:
        try:
            shown += c.encode("cp%d" % code_page)
        except UnicodeEncodeError:
            shown += (("\\u%04X" if ord(c) <= 0xFFFF else "\\U%08X") %
                      ord(c)).encode()
    return shown


def report(*lines):
    """Lines as the program writes them to a console stream."""
    return b"".join(line.encode() + EOL for line in lines)


class Base(unittest.TestCase):
    def assertReport(self, stdout, *groups, encoding="utf-8"):
        """Each group is one pattern's lines in match order, the first long,
        written in `encoding`."""
        if not WINDOWS:
            self.assertEqual(stdout, b"".join(
                l.encode(encoding) + EOL for g in groups for l in g))
            return
        # The platform's search decides the order within a pattern: check
        # the lines as a set, and that each group has exactly one long line.
        lines = stdout.split(EOL)
        self.assertEqual(lines.pop(), b"")
        self.assertNotIn(b"\n", b"".join(lines))
        for group in groups:
            got, lines = lines[:len(group)], lines[len(group):]
            shorts = [re.sub(rb"^.*\.pdb", b"", l) for l in got]
            wanted = [re.sub(r"^.*\.pdb", "", l).encode(encoding)
                      for l in group]
            self.assertEqual(sorted(shorts), sorted(wanted))
            self.assertEqual(sum(s != l for s, l in zip(shorts, got)), 1, got)
        self.assertEqual(lines, [])

    def assertDatabase(self, folder, output, source_name, data):
        image = folder.read(output)
        self.assertTrue(image == expected_database(source_name, data),
                        "%s differs from the expected image" % output)
        name, kind, creator, lengths, dates = read_records(image)
        self.assertEqual((name, kind, creator),
                         (source_name[:31], "DWAK", "KERV"))
        # The fixed date, 2001-07-28 counted from 1970, is 1935 to a reader
        # that counts from 1904 as Palm OS does.
        self.assertEqual(dates, ["1935-07-28T13:47:08"] * 3)
        count = len(data) // 54000 + 1
        self.assertEqual(lengths,
                         [54000] * (count - 1) + [len(data) - 54000 * (count - 1)])

    def assertNoTemporary(self, folder):
        self.assertEqual([e for e in folder.entries() if e.startswith(".pdbwrap")],
                         [])


class Conversion(Base):
    def test_converts_each_kind_in_pattern_order(self):
        f = Folder(self)
        sources = {
            "song.xm": pattern_bytes(60000, 1),
            "drum.xm": pattern_bytes(54000, 2),
            "a.xm": b"",
            "kit.xi": pattern_bytes(1, 3),
            "logo.bmp": pattern_bytes(53999, 4),
            "PHOTO.JPG": pattern_bytes(54001, 5),
            "a.b.jpg": pattern_bytes(108000, 6),
            "100%s%n.dat": pattern_bytes(299 * 54000 + 17, 7),
        }
        for name, data in sources.items():
            f.write(name, data)
        f.write("notes.txt", b"left alone")
        r = f.run()
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertReport(
            r.stdout,
            ["a.xma.pdba.xm - ok", "drum.xm - ok", "song.xm - ok"],
            ["kit.xikit.pdbkit.xi - ok"],
            ["logo.bmplogo.pdblogo.bmp - ok"],
            ["PHOTO.JPGPHOTO.pdbPHOTO.JPG - ok", "a.b.jpg - ok"],
            ["100%s%n.dat100%s%n.pdb100%s%n.dat - ok"])
        outputs = {}
        for name, data in sources.items():
            output = name[:name.rindex(".") + 1] + "pdb"
            outputs[output] = name
            self.assertDatabase(f, output, name, data)
            self.assertEqual(f.read(name), data, "source changed")
        self.assertEqual(f.entries(), set(sources) | set(outputs) | {"notes.txt"})

    def test_name_field_keeps_nothing_of_an_earlier_name(self):
        f = Folder(self)
        long_name = "averyverylongname_longer_than_31_characters.xm"
        f.write(long_name, b"1")
        f.write("b.xm", b"2")
        r = f.run()
        self.assertEqual(r.returncode, 0)
        self.assertEqual(f.read(long_name[:-2] + "pdb")[:32],
                         long_name[:31].encode() + b"\0")
        self.assertEqual(f.read("b.pdb")[:32], b"b.xm".ljust(32, b"\0"))

    def test_passes_over_dot_files_and_folders(self):
        # Each pattern here matches only entries to pass over, so the check
        # holds whatever order the platform's search gives.
        f = Folder(self)
        f.write(".hidden.xm", b"dot file")
        os.mkdir(f.join("samples.xm"))
        os.mkdir(f.join("album.jpg"))
        f.write("kit.xi", b"kit")
        r = f.run()
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertReport(r.stdout, ["kit.xikit.pdbkit.xi - ok"])
        self.assertEqual(f.entries(), {".hidden.xm", "samples.xm", "album.jpg",
                                       "kit.xi", "kit.pdb"})
        self.assertEqual(os.listdir(f.join("samples.xm")), [])

    def test_a_folder_without_matches_prints_nothing(self):
        for files in ([], ["readme.txt", "old.pdb", "xm", "song.xml"]):
            f = Folder(self)
            for name in files:
                f.write(name, b"x")
            r = f.run()
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
            self.assertEqual(f.entries(), set(files))

    def test_help_and_version_touch_nothing(self):
        help_options = [["--help"], ["-h"], ["a.dat", "-h", "--version"]]
        if WINDOWS:
            help_options.append(["/?"])
        cases = [(args, "help") for args in help_options] + [
            (["--version"], "version"), (["x", "--version"], "version")]
        for args, what in cases:
            f = Folder(self)
            f.write("x.dat", b"data")
            f.write("x.pdb", EARLIER)
            r = f.run(args)
            self.assertEqual((r.returncode, r.stderr), (0, b""), args)
            if what == "version":
                self.assertEqual(r.stdout, report("pdbwrap " + ARGS.version))
            else:
                self.assertTrue(r.stdout.startswith(b"Usage: pdbwrap" + EOL),
                                r.stdout)
                for told in (b"*.xm, *.xi, *.bmp", b"*.jpg or *.dat",
                             b"working folder", b"Exit status", b"--version",
                             b"man pdbwrap"):
                    self.assertIn(told, r.stdout, args)
            self.assertEqual(f.entries(), {"x.dat", "x.pdb"}, args)
            self.assertEqual(f.read("x.pdb"), EARLIER, args)

    def test_help_and_version_that_cannot_be_written_fail(self):
        # As the run's report does: told on standard error, status 1.
        for output, out, reason in unwritable_outputs():
            for args in (["--help"], ["--version"]):
                f = Folder(self)
                f.write("x.dat", b"data")
                r = f.run(args, stdout=out)
                self.assertEqual(r.returncode, 1, (output, args))
                self.assertEqual(r.stderr, report(
                    "pdbwrap: standard output: " + reason), (output, args))
                self.assertEqual(f.entries(), {"x.dat"}, (output, args))

    def test_other_arguments_are_ignored_with_a_note(self):
        ignored = [["--dry-run"], ["*.dat", "-v"], ["--help=no"], ["-hv"],
                   [""]]
        if not WINDOWS:
            ignored.append(["/?"])  # a path there, and no help
        for args in [[]] + ignored:
            f = Folder(self)
            f.write("x.dat", b"data")
            r = f.run(args)
            self.assertEqual(r.returncode, 0, args)
            self.assertEqual(r.stdout, report("x.datx.pdbx.dat - ok"), args)
            self.assertEqual(r.stderr, report(
                "pdbwrap: arguments are ignored; converting the working "
                "folder") if args else b"", args)
            self.assertDatabase(f, "x.pdb", "x.dat", b"data")

    def test_replaces_a_database_left_by_an_earlier_run(self):
        f = Folder(self)
        f.write("song.xm", b"new")
        f.write("song.pdb", EARLIER)
        r = f.run()
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertDatabase(f, "song.pdb", "song.xm", b"new")
        # A second run over its own output replaces it as well.
        self.assertEqual(f.run().returncode, 0)
        self.assertDatabase(f, "song.pdb", "song.xm", b"new")
        self.assertNoTemporary(f)

    def test_a_rerun_tells_each_file_in_its_turn_around_refusals(self):
        # Replacing databases wait for one flush, new ones are placed at
        # once, and two refusals come in between: one found before the
        # copy (too large), one only when its turn to replace comes (a
        # database of this run).
        f = Folder(self)
        names = ["f%02d.dat" % i for i in range(12)]
        for name in names:
            f.write(name, b"first " + name.encode())
        f.write("song.dat", b"the first source of song.pdb")
        with open(f.join("huge.dat"), "wb") as huge:
            huge.truncate(LIMIT + 1)
        # A run that replaces nothing tells each file at once, in the
        # order of the platform's search.
        first = f.run()
        self.assertEqual(first.returncode, 1)
        # Every other file gets a database to replace, the rest are new;
        # song.xm comes first and takes song.pdb from song.dat.
        sources = {}
        for i, name in enumerate(names):
            sources[name] = f.write(name, pattern_bytes(4096 + i, i))
            if i % 2:
                os.remove(f.join(name[:-3] + "pdb"))
        sources["song.xm"] = f.write("song.xm", b"a second source")
        r = f.run()
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, report("song.xmsong.pdbsong.xm - ok") +
                         first.stdout.replace(b"song.dat - ok",
                                              b"song.dat - failed"))
        # The lines on standard error keep the same order.
        refused = "pdbwrap: song.dat: song.pdb was written from song.xm " \
                  "in this run; kept it, wrote nothing"
        too_large = "pdbwrap: huge.dat: too large: %d bytes, the limit " \
                    "is %d" % (LIMIT + 1, LIMIT)
        self.assertEqual(first.stderr, report(too_large))
        in_order = sorted([too_large, refused],
                          key=lambda line: r.stdout.index(
                              line.split(": ")[1].encode() + b" - failed"))
        self.assertEqual(r.stderr, report(*in_order))
        outputs = {name.rsplit(".", 1)[0] + ".pdb" for name in sources}
        for name, data in sources.items():
            self.assertDatabase(f, name.rsplit(".", 1)[0] + ".pdb", name,
                                data)
        self.assertEqual(f.entries(), set(sources) | outputs |
                         {"song.dat", "huge.dat"})


@unittest.skipIf(WINDOWS, "no symbolic links or FIFOs under the Windows build")
class PosixEntries(Base):
    def test_passes_over_what_is_no_plain_file(self):
        f = Folder(self)
        f.write(".hidden.xm", b"dot file")    # first match of its search
        f.write("b.xm", b"b")
        os.mkdir(f.join("samples.xm"))
        os.mkdir(f.join("c.xi"))              # first match of its search
        f.write("d.xi", b"d")
        os.mkfifo(f.join("pipe.jpg"))         # opening it would hang
        os.symlink("samples.xm", f.join("dirlink.bmp"))
        os.symlink(os.devnull, f.join("device.bmp"))
        sock = socket.socket(socket.AF_UNIX)
        self.addCleanup(sock.close)
        sock.bind(f.join("sock.dat"))
        f.write("target", b"through a link")
        os.symlink("target", f.join("link.dat"))
        r = f.run()
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertReport(r.stdout, ["b.xm - ok"], ["d.xi - ok"],
                          ["link.datlink.pdblink.dat - ok"])
        self.assertDatabase(f, "link.pdb", "link.dat", b"through a link")
        self.assertEqual(f.entries(), {
            ".hidden.xm", "b.xm", "b.pdb", "samples.xm", "c.xi", "d.xi",
            "d.pdb", "pipe.jpg", "dirlink.bmp", "device.bmp", "sock.dat", "target",
            "link.dat", "link.pdb"})

    def test_an_output_name_that_is_a_link_is_replaced_not_written_through(self):
        f = Folder(self)
        f.write("keep", EARLIER)
        os.symlink("keep", f.join("x.pdb"))
        f.write("x.xm", b"payload")
        r = f.run()
        self.assertEqual(r.returncode, 0)
        self.assertFalse(os.path.islink(f.join("x.pdb")))
        self.assertDatabase(f, "x.pdb", "x.xm", b"payload")
        self.assertEqual(f.read("keep"), EARLIER)

    def test_a_dangling_link_fails_and_the_run_goes_on(self):
        f = Folder(self)
        os.symlink("nowhere", f.join("a.xm"))
        f.write("b.xm", b"fine")
        r = f.run()
        self.assertEqual(r.returncode, 1)
        self.assertReport(r.stdout, ["a.xma.pdba.xm - failed", "b.xm - ok"])
        self.assertEqual(r.stderr, b"pdbwrap: a.xm: No such file or directory\n")
        self.assertDatabase(f, "b.pdb", "b.xm", b"fine")
        self.assertNotIn("a.pdb", f.entries())

    def test_the_new_database_gets_its_sources_mode_less_the_umask(self):
        # (source's mode, umask, database's mode), as cp gives them.
        cases = ((0o644, 0o022, 0o644), (0o666, 0o027, 0o640),
                 (0o600, 0o022, 0o600), (0o444, 0o002, 0o444),
                 (0o4755, 0o022, 0o755))
        for source, mask, expected in cases:
            with self.subTest(source=oct(source), umask=oct(mask)):
                f = Folder(self)
                f.write("m.dat", b"x")
                os.chmod(f.join("m.dat"), source)
                r = f.run(preexec_fn=lambda: os.umask(mask))
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(os.stat(f.join("m.pdb")).st_mode & 0o7777,
                                 expected)

    @unittest.skipUnless(AS_OTHER_USERS, "root and setpriv")
    def test_a_linked_source_gives_no_more_people_its_data(self):
        # Root runs in a folder where a link leads to another user's
        # private file: the database is as private as the file.
        f = Folder(self)
        os.chmod(f.path, 0o755)
        os.symlink(another_users_file(self, b"secret"), f.join("key.dat"))
        f.write("open.dat", b"anyone's")
        r = f.run(preexec_fn=lambda: os.umask(0o022))
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        seen = read_as_nobody(f.join("key.pdb"))
        self.assertNotEqual(seen.returncode, 0)
        self.assertIn(b"Permission denied", seen.stderr)
        self.assertNotIn(b"secret", seen.stdout)
        # The folder lets nobody in: the refusal is the database's own.
        self.assertEqual(read_as_nobody(f.join("open.pdb")).returncode, 0)
        self.assertEqual(os.stat(f.join("key.pdb")).st_mode & 0o777, 0o600)

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0,
                         "root, to give files to other groups")
    def test_in_a_setgid_folder_the_group_gets_what_others_had(self):
        # The folder gives its own group to the database: that group gets
        # no more than the source gave others.  (source's mode, database's)
        cases = ((0o640, 0o600), (0o660, 0o600), (0o644, 0o644),
                 (0o664, 0o644), (0o606, 0o606))
        for source, expected in cases:
            with self.subTest(source=oct(source)):
                f = Folder(self)
                os.chown(f.path, 0, 4243)
                os.chmod(f.path, 0o2775)
                f.write("g.dat", b"for the source's group")
                os.chown(f.join("g.dat"), 0, 4244)
                os.chmod(f.join("g.dat"), source)
                r = f.run(preexec_fn=lambda: os.umask(0))
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                made = os.stat(f.join("g.pdb"))
                self.assertEqual((made.st_gid, made.st_mode & 0o7777),
                                 (4243, expected))


class Failures(Base):
    def test_two_sources_for_one_output_keep_the_first(self):
        f = Folder(self)
        f.write("song.xm", b"module")
        f.write("song.jpg", b"picture")
        r = f.run()
        self.assertEqual(r.returncode, 1)
        self.assertReport(r.stdout, ["song.xmsong.pdbsong.xm - ok"],
                          ["song.jpgsong.pdbsong.jpg - failed"])
        self.assertEqual(r.stderr, report(
            "pdbwrap: song.jpg: song.pdb was written from song.xm in this "
            "run; kept it, wrote nothing"))
        self.assertDatabase(f, "song.pdb", "song.xm", b"module")
        self.assertNoTemporary(f)

    def test_output_names_that_differ_in_case_only(self):
        # Where the file system folds letter case, Song.pdb and song.pdb are
        # one file, and the second source must not replace the first's
        # database; where it does not, they are two databases.
        f = Folder(self)
        f.write("Song.xm", b"module")
        f.write("song.jpg", b"picture")
        folds = os.path.exists(f.join("SONG.XM")) or WINDOWS
        r = f.run()
        self.assertReport(
            r.stdout, ["Song.xmSong.pdbSong.xm - ok"],
            ["song.jpgsong.pdbsong.jpg - " + ("failed" if folds else "ok")])
        self.assertDatabase(f, "Song.pdb", "Song.xm", b"module")
        if folds:
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stderr, report(
                "pdbwrap: song.jpg: song.pdb was written from Song.xm in this "
                "run; kept it, wrote nothing"))
            self.assertEqual(f.entries(), {"Song.xm", "song.jpg", "Song.pdb"})
        else:
            self.assertEqual((r.returncode, r.stderr), (0, b""))
            self.assertDatabase(f, "song.pdb", "song.jpg", b"picture")

    def test_a_directory_in_place_of_the_output(self):
        f = Folder(self)
        f.write("d.dat", b"data")
        os.mkdir(f.join("d.pdb"))
        r = f.run()
        self.assertEqual(r.returncode, 1)
        self.assertReport(r.stdout, ["d.datd.pdbd.dat - failed"])
        self.assertEqual(r.stderr, b"pdbwrap: d.dat: d.pdb is not a database "
                         b"of this kind; kept it" + EOL)
        self.assertEqual(os.listdir(f.join("d.pdb")), [])
        self.assertEqual(f.entries(), {"d.dat", "d.pdb"})

    def test_refuses_sources_over_the_limit_before_writing(self):
        # Sparse files: the size is real, the disk blocks are not.
        for size in (LIMIT + 1, 2**32, 2**32 + 100):
            f = Folder(self)
            with open(f.join("big.dat"), "wb") as big:
                big.truncate(size)
            f.write("big.pdb", EARLIER)
            r = f.run()
            self.assertEqual(r.returncode, 1, size)
            self.assertReport(r.stdout, ["big.datbig.pdbbig.dat - failed"])
            self.assertEqual(r.stderr, report(
                "pdbwrap: big.dat: too large: %d bytes, the limit is "
                "3538889999" % size))
            self.assertEqual(f.read("big.pdb"), EARLIER)
            self.assertEqual(f.entries(), {"big.dat", "big.pdb"})

    @unittest.skipIf(WINDOWS, "file size limits are a POSIX resource limit")
    def test_a_full_disk_leaves_the_earlier_database_intact(self):
        limit = 100000

        def limit_file_size(action):
            def preexec():
                signal.signal(signal.SIGXFSZ, action)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            return preexec

        # Both paths of the copy, whole in one write and through the kernel;
        # and the limit's signal, whether the caller ignores it or not.
        for size, action in ((limit + 1, signal.SIG_IGN),
                             (3 * 2**20, signal.SIG_IGN),
                             (limit + 1, signal.SIG_DFL),
                             (3 * 2**20, signal.SIG_DFL)):
            f = Folder(self)
            f.write("full.xi", pattern_bytes(size))
            f.write("full.pdb", EARLIER)
            f.write("ok.dat", b"small")
            r = f.run(preexec_fn=limit_file_size(action))
            self.assertEqual(r.returncode, 1)
            self.assertReport(r.stdout, ["full.xifull.pdbfull.xi - failed"],
                              ["ok.datok.pdbok.dat - ok"])
            self.assertEqual(r.stderr,
                             b"pdbwrap: full.pdb: File too large\n")
            self.assertEqual(f.read("full.pdb"), EARLIER)
            self.assertDatabase(f, "ok.pdb", "ok.dat", b"small")
            self.assertNoTemporary(f)

    @unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full")
    def test_a_failed_write_to_standard_output(self):
        f = Folder(self)
        f.write("x.xm", b"x")
        with open("/dev/full", "wb") as full:
            r = f.run(stdout=full)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, report(
            "pdbwrap: standard output: No space left on device"))
        self.assertDatabase(f, "x.pdb", "x.xm", b"x")

    @unittest.skipIf(WINDOWS, "POSIX users")
    def test_a_run_without_privileges_names_and_replaces_its_files(self):
        # Linking an unnamed file straight from its descriptor needs root,
        # or a recent kernel; a plain user may have to go through /proc.
        if os.geteuid() != 0:
            self.skipTest("already run without privileges: the suite covers it")
        f = Folder(self)
        f.write("new.xm", b"fresh")
        f.write("old.xm", b"again")
        f.write("old.pdb", EARLIER)
        for name in os.listdir(f.path) + [""]:
            os.chown(f.join(name), 65534, 65534)
        bin_dir = tempfile.mkdtemp(prefix="pdbwrap-bin-")
        self.addCleanup(shutil.rmtree, bin_dir)
        os.chmod(bin_dir, 0o755)
        program = shutil.copy(PROGRAM, bin_dir)
        r = subprocess.run(EMULATOR + [program], cwd=f.path, capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=60, user=65534,
                           group=65534, extra_groups=[])
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertDatabase(f, "new.pdb", "new.xm", b"fresh")
        self.assertDatabase(f, "old.pdb", "old.xm", b"again")
        self.assertEqual(f.entries(), {"new.xm", "new.pdb", "old.xm", "old.pdb"})

    @unittest.skipIf(WINDOWS, "POSIX permissions")
    def test_a_folder_that_cannot_be_read(self):
        f = Folder(self)
        f.write("x.xm", b"never seen")
        os.chmod(f.path, 0o300)  # may enter and write, may not list
        self.addCleanup(os.chmod, f.path, 0o700)
        kwargs = {}
        if os.geteuid() == 0:
            # Root reads any folder: run as nobody, from a copy of the
            # program that nobody can reach.
            bin_dir = tempfile.mkdtemp(prefix="pdbwrap-bin-")
            self.addCleanup(shutil.rmtree, bin_dir)
            os.chmod(bin_dir, 0o755)
            program = shutil.copy(PROGRAM, bin_dir)
            kwargs = dict(user=65534, group=65534, extra_groups=[])
        else:
            program = PROGRAM
        r = subprocess.run(EMULATOR + [program], cwd=f.path, capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=60, **kwargs)
        self.assertEqual((r.returncode, r.stdout), (1, b""))
        self.assertEqual(r.stderr, b"".join(
            b"pdbwrap: %s: Permission denied\n" % p
            for p in (b"*.xm", b"*.xi", b"*.bmp", b"*.jpg", b"*.dat")))

def linux_only(reason):
    return unittest.skipUnless(sys.platform.startswith("linux") and not WINDOWS,
                               reason)


def writing(pid, folder, sources):
    """Whether process `pid` holds open a file of `folder` that is none of
    `sources`: the output being written, named or not."""
    prefix = folder.path + "/"
    return any(l.startswith(prefix) and l[len(prefix):] not in sources
               for l in open_files(pid))


def traced_child(tracer):
    """The program that `tracer` (strace) runs, once it runs, or the
    emulator that runs it.  Strace may start short-lived children of its own
    first."""
    program = os.path.realpath(shutil.which(EMULATOR[0]) if EMULATOR
                               else PROGRAM)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        for task in os.listdir("/proc/%d/task" % tracer.pid):
            with open("/proc/%d/task/%s/children" % (tracer.pid, task)) as f:
                children = f.read().split()
            for child in children:
                try:
                    if os.readlink("/proc/%s/exe" % child) == program:
                        return int(child)
                except OSError:
                    pass
        time.sleep(0.001)
    raise AssertionError("strace never ran the program")


# LeakSanitizer cannot run under ptrace: a sanitized build run under strace
# would fail at exit for that alone.
TRACED_ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:" +
                  os.environ.get("ASAN_OPTIONS", ""))


def strace_usable():
    if not shutil.which("strace"):
        return "no strace"
    r = subprocess.run(["strace", "-o", os.devnull, "true"],
                       capture_output=True)
    return "" if r.returncode == 0 else "strace cannot trace here: %s" % (
        r.stderr.decode(errors="replace").strip())


def unnamed_files_refused(path):
    """Why `path` cannot hold unnamed files, or "" when it can."""
    if not hasattr(os, "O_TMPFILE"):
        return "no O_TMPFILE"
    try:
        os.close(os.open(path, os.O_TMPFILE | os.O_WRONLY, 0o600))
    except OSError as e:
        return "no O_TMPFILE in %s: %s" % (path, e.strerror)
    return ""


class ShownNames(Base):
    def test_a_name_shows_on_one_line_and_the_name_field_keeps_it(self):
        # (environment, source name, how the report shows it, the name
        # field, or None where the name does not convert).  A control
        # character would end the line, clear the screen, begin a terminal
        # command or reverse what follows; a byte that is not UTF-8 may be
        # one in another encoding.
        if WINDOWS:
            # The report is in the code page, escaped on characters: 0x96
            # leads the cp932 form of the kanji, and is shown as it is.
            # Windows' cp1252 has U+0081 as 0x81; U+202E is in neither.
            kanji = make_locale(self, "ja_JP.UTF-8")
            cases = [
                (CP1252, "a\u0081.xm", b"a\\u0081.xm", b"a\x81.xm"),
                (CP1252, "evil\u202egpj.xm", b"evil\\u202Egpj.xm", None),
                (kanji, "\u540d\u202e.xm", b"\x96\xbc\\u202E.xm", None),
                (kanji, "\u540d.xm", b"\x96\xbc.xm", b"\x96\xbc.xm"),
            ]
        else:
            cases = [(None, name, shown.encode(), os.fsencode(name))
                     for name, shown in (
                         ("a\nb.xm", "a\\x0Ab.xm"),
                         ("\x1b[2J.xm", "\\x1B[2J.xm"),
                         ("line\r.xm", "line\\x0D.xm"),
                         ("csi\u009b2J.xm", "csi\\u009B2J.xm"),
                         ("evil\u202egpj.xm", "evil\\u202Egpj.xm"),
                         ("\u2067x.xm", "\\u2067x.xm"),
                         ("\udc9b2J.xm", "\\x9B2J.xm"),  # the byte 0x9B alone
                         ("caf\udce9.xm", "caf\\xE9.xm"),  # cp1252 or Latin-1
                         ("\u0141\u00f3d\u017a.xm", "\u0141\u00f3d\u017a.xm"))]
        for env, name, shown, field in cases:
            with self.subTest(name=name):
                out = shown[:-2] + b"pdb"
                f = Folder(self)
                f.write(name, b"data")
                r = f.run(env=env)
                self.assertEqual(r.returncode, 0 if field else 1)
                self.assertEqual(r.stdout, shown + out + shown +
                                 (b" - ok" if field else b" - failed") + EOL)
                if field is None:
                    self.assertEqual(r.stderr, b"pdbwrap: " + shown +
                                     b": the name cannot be written in the "
                                     b"code page " +
                                     (b"1252" if env is CP1252 else b"932") +
                                     EOL)
                    continue
                self.assertEqual(r.stderr, b"")
                image = f.read(name[:-2] + "pdb")
                self.assertEqual(image[:32], field.ljust(32, b"\0"))
                self.assertEqual(image[-4:], b"data")
                # A diagnostic shows the name as the report does.
                f = Folder(self)
                f.write(name, b"data")
                os.mkdir(f.join(name[:-2] + "pdb"))
                r = f.run(env=env)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, shown + out + shown + b" - failed" +
                                 EOL)
                self.assertEqual(r.stderr, b"pdbwrap: " + shown + b": " + out +
                                 b" is not a database of this kind; kept it" +
                                 EOL)


@linux_only("signals and /proc")
class Interrupts(Base):
    def test_a_kill_during_a_copy_leaves_the_earlier_database_and_nothing_else(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                f = Folder(self)
                if sig == signal.SIGKILL and unnamed_files_refused(f.path):
                    self.skipTest(unnamed_files_refused(f.path))
                # Large enough that the copy is still going when the
                # signal lands.
                with open(f.join("big.dat"), "wb") as big:
                    big.truncate(2**30)
                f.write("big.pdb", EARLIER)
                proc = subprocess.Popen(EMULATOR + [PROGRAM], cwd=f.path,
                                        stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
                wait_until(self, lambda: writing(proc.pid, f, {"big.dat"}),
                           proc, "the copy began")
                proc.send_signal(sig)
                self.assertEqual(proc.wait(timeout=60), -sig)
                self.assertEqual(f.entries(), {"big.dat", "big.pdb"})
                self.assertEqual(f.read("big.pdb"), EARLIER)

    def test_a_closed_standard_output_stops_no_conversion(self):
        f = Folder(self)
        # More report than a pipe holds, so that writes fail for certain
        # once the reader is gone.
        names = ["a_name_long_enough_to_fill_the_pipe_%04d.dat" % i
                 for i in range(3000)]
        for i, name in enumerate(names):
            f.write(name, b"%d" % i)
        program = subprocess.Popen(EMULATOR + [PROGRAM], cwd=f.path,
                                   stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        head = subprocess.Popen(["head", "-c", "10"], stdin=program.stdout,
                                stdout=subprocess.PIPE)
        program.stdout.close()
        shown = head.communicate(timeout=600)[0]
        stderr = program.communicate(timeout=600)[1]
        self.assertEqual(shown, names[0].encode()[:10])
        self.assertEqual((program.returncode, stderr),
                         (1, b"pdbwrap: standard output: Broken pipe\n"))
        for i, name in enumerate(names):
            self.assertEqual(f.read(name[:-3] + "pdb"),
                             expected_database(name, b"%d" % i), name)
        self.assertNoTemporary(f)


@linux_only("strace and /proc")
class InjectedFaults(Base):
    def setUp(self):
        reason = strace_usable()
        if reason:
            self.skipTest(reason)

    def test_a_copy_the_kernel_refuses_goes_through_the_buffer(self):
        # Every splice() refused, as on a volume that takes none: the
        # source goes out through the program's own buffer, a piece at a
        # time, the last one short.
        f = Folder(self)
        data = f.write("big.dat", pattern_bytes(3 * 2**20 + 54001))
        f.write("big.pdb", EARLIER)
        r = subprocess.run(
            ["strace", "-f", "-o", os.devnull, "-e",
             "inject=splice:error=EINVAL"] + EMULATOR + [PROGRAM],
            cwd=f.path, capture_output=True, stdin=subprocess.DEVNULL,
            env=TRACED_ENV, timeout=120)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertDatabase(f, "big.pdb", "big.dat", data)
        self.assertEqual(f.entries(), {"big.dat", "big.pdb"})

    def test_a_failed_kernel_copy_names_the_side_that_failed(self):
        # The first splice() reads the source into the pipe, the second
        # writes the pipe into the output.
        for when, blamed in ((1, "big.dat"), (2, "big.pdb")):
            with self.subTest(blamed=blamed):
                f = Folder(self)
                f.write("big.dat", pattern_bytes(3 * 2**20))
                f.write("big.pdb", EARLIER)
                r = subprocess.run(
                    ["strace", "-f", "-o", os.devnull, "-e",
                     "inject=splice:error=EIO:when=%d" % when] + EMULATOR +
                    [PROGRAM],
                    cwd=f.path, capture_output=True, stdin=subprocess.DEVNULL,
                    env=TRACED_ENV, timeout=120)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, b"pdbwrap: %s: Input/output error\n"
                                 % blamed.encode())
                self.assertEqual(f.read("big.pdb"), EARLIER)
                self.assertEqual(f.entries(), {"big.dat", "big.pdb"})

    def test_an_unnamed_file_is_linked_through_proc_where_its_descriptor_is_refused(self):
        # A kernel before 6.10 refuses the link from the descriptor to
        # anyone but root, with ENOENT; the first refusal is made here.
        f = Folder(self)
        f.write("new.xm", b"fresh")
        f.write("old.xm", b"again")
        f.write("old.pdb", EARLIER)
        trace = os.path.join(tempfile.mkdtemp(prefix="pdbwrap-trace-"), "t")
        self.addCleanup(shutil.rmtree, os.path.dirname(trace))
        r = subprocess.run(
            ["strace", "-f", "-o", trace, "-e", "trace=linkat", "-e",
             "inject=linkat:error=ENOENT:when=1"] + EMULATOR + [PROGRAM],
            cwd=f.path, capture_output=True, stdin=subprocess.DEVNULL,
            env=TRACED_ENV, timeout=120)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertDatabase(f, "new.pdb", "new.xm", b"fresh")
        self.assertDatabase(f, "old.pdb", "old.xm", b"again")
        self.assertEqual(f.entries(), {"new.xm", "new.pdb", "old.xm", "old.pdb"})
        with open(trace) as t:
            self.assertEqual(t.read().count("/proc/self/fd/"), 3)

    def test_the_folder_is_read_once_for_the_run(self):
        # b.dat is a plain file when the folder is read; by its turn it is
        # gone, or something that must not be read.  c.dat is new.
        changes = (
            ("removed", lambda path: None, "No such file or directory"),
            ("fifo", os.mkfifo, "not a regular file"),
            ("folder", os.mkdir, "not a regular file"),
            ("device", lambda path: os.symlink("/dev/zero", path),
             "not a regular file"),
        )
        trace = os.path.join(tempfile.mkdtemp(prefix="pdbwrap-trace-"), "t")
        self.addCleanup(shutil.rmtree, os.path.dirname(trace))
        for change, make, reason in changes:
            with self.subTest(change):
                f = Folder(self)
                f.write("a.xm", b"first")
                f.write("b.dat", b"changed before its turn")
                # The first database waits a second for its name: time
                # enough to change the folder before the search for *.dat.
                tracer = subprocess.Popen(
                    ["strace", "-f", "-y", "-o", trace, "-e",
                     "trace=open,openat,linkat", "-e",
                     "inject=linkat:delay_enter=1000000:when=1"] + EMULATOR +
                    [PROGRAM],
                    cwd=f.path, stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    env=TRACED_ENV)
                pid = traced_child(tracer)
                wait_until(self, lambda: writing(pid, f, {"a.xm", "b.dat"}),
                           tracer, "the output was made")
                os.remove(f.join("b.dat"))
                make(f.join("b.dat"))
                f.write("c.dat", b"added during the run")
                # A FIFO is opened without waiting for a writer: no hang.
                stdout, stderr = tracer.communicate(timeout=120)
                self.assertEqual(tracer.returncode, 1)
                self.assertReport(stdout, ["a.xma.pdba.xm - ok"],
                                  ["b.datb.pdbb.dat - failed"])
                self.assertEqual(stderr, b"pdbwrap: b.dat: %s\n" %
                                 reason.encode())
                self.assertDatabase(f, "a.pdb", "a.xm", b"first")
                expected = {"a.xm", "a.pdb", "c.dat"}
                if change != "removed":
                    expected.add("b.dat")
                self.assertEqual(f.entries(), expected)
                # Nothing but a plain file is ever opened: a device that
                # took the name is looked at, not opened.
                with open(trace) as t:
                    self.assertEqual([l for l in t if re.search(
                        r"= \d+</dev/zero>", l) and "O_PATH" not in l], [])

    def test_a_device_that_takes_an_earlier_databases_place_is_not_opened(self):
        # a.pdb links to an earlier database; once the run has looked where
        # it leads, and before it opens it, the link leads to a device.
        for attempt in range(3):
            f = Folder(self)
            f.write("a.dat", b"new")
            f.write("earlier.pdb", b"an earlier file")
            os.symlink("earlier.pdb", f.join("a.pdb"))
            trace = f.join("trace")
            tracer = subprocess.Popen(
                ["strace", "-f", "-y", "-o", trace, "-P", "a.pdb", "-P",
                 "/dev/zero", "-e",
                 "trace=%%stat,openat,open", "-e",
                 "inject=%%stat:delay_exit=1500000:when=2"] +
                EMULATOR + [PROGRAM],
                cwd=f.path, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, env=TRACED_ENV)
            pid = traced_child(tracer)
            # Held by strace for a fifth of a second on end: in the delay
            # after its look through the link.
            stopped_since = [None]

            def held_in_the_delay():
                try:
                    with open("/proc/%d/stat" % pid) as stat:
                        state = stat.read().rsplit(")", 1)[1].split()[0]
                except OSError:
                    return False
                if state != "t":
                    stopped_since[0] = None
                    return False
                if stopped_since[0] is None:
                    stopped_since[0] = time.monotonic()
                return time.monotonic() - stopped_since[0] > 0.2
            wait_until(self, held_in_the_delay, tracer, "the delayed look")
            os.remove(f.join("a.pdb"))
            os.symlink("/dev/zero", f.join("a.pdb"))
            tracer.communicate(timeout=120)
            with open(trace) as t:
                lines = t.readlines()
            looks = [l for l in lines if "stat" in l and '"a.pdb"' in l]
            # The look that followed the link saw the earlier database.
            if len(looks) >= 2 and "S_IFREG" in looks[1]:
                break
        else:
            self.skipTest("the link changed before the run looked at it")
        self.assertEqual([l for l in lines if re.search(
            r"= \d+</dev/zero>", l) and "O_PATH" not in l], [])
        self.assertEqual(f.read("earlier.pdb"), b"an earlier file")

    def test_a_source_rewritten_at_the_same_size_during_the_copy_fails(self):
        f = Folder(self)
        data = f.write("big.dat", pattern_bytes(3 * 2**20))
        # An old time, so that the rewrite's time differs on any clock.
        os.utime(f.join("big.dat"), (946684800, 946684800))
        f.write("big.pdb", EARLIER)
        # The copy waits a second before its first read: time enough to
        # rewrite the source after its stamp was taken.
        tracer = subprocess.Popen(
            ["strace", "-f", "-o", os.devnull, "-e",
             "inject=splice:delay_enter=1000000:when=1"] + EMULATOR +
            [PROGRAM],
            cwd=f.path, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=TRACED_ENV)
        pid = traced_child(tracer)
        wait_until(self, lambda: writing(pid, f, {"big.dat", "big.pdb"}),
                   tracer, "the output was made")
        with open(f.join("big.dat"), "r+b") as source:
            source.write(pattern_bytes(len(data), 9))
        stdout, stderr = tracer.communicate(timeout=120)
        self.assertEqual(tracer.returncode, 1)
        self.assertEqual(stderr, b"pdbwrap: big.dat: changed while being read; "
                         b"nothing written\n")
        self.assertEqual(f.read("big.pdb"), EARLIER)
        self.assertEqual(f.entries(), {"big.dat", "big.pdb"})


@unittest.skipIf(WINDOWS, "flock")
class TwoRuns(Base):
    def test_runs_in_one_folder_take_turns(self):
        import fcntl
        f = Folder(self)
        f.write("a.xm", b"module")
        f.write("a.jpg", b"picture")
        # A run waits while the folder is held.
        held = os.open(f.path, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(held, fcntl.LOCK_EX)
            proc = subprocess.Popen(EMULATOR + [PROGRAM], cwd=f.path,
                                    stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            time.sleep(0.5)
            self.assertIsNone(proc.poll())
            self.assertEqual(f.entries(), {"a.xm", "a.jpg"})
        finally:
            os.close(held)
        self.assertEqual(proc.wait(timeout=60), 1)
        self.assertDatabase(f, "a.pdb", "a.xm", b"module")
        # Started together, again and again: each run keeps its own
        # database and fails the picture.
        deadline = time.monotonic() + 20
        for attempt in range(100):
            if time.monotonic() > deadline:
                break
            runs = [subprocess.Popen(EMULATOR + [PROGRAM], cwd=f.path,
                                     stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
                    for _ in range(2)]
            codes = [run.wait(timeout=60) for run in runs]
            self.assertEqual(codes, [1, 1], "attempt %d" % attempt)
            self.assertDatabase(f, "a.pdb", "a.xm", b"module")
        self.assertNoTemporary(f)


    def test_a_run_that_waits_says_so_once(self):
        import fcntl
        waiting = report("pdbwrap: .: waiting for another run in this folder")
        # Held for a moment, the run waits quietly; for longer, it says so
        # after a second, and only once.
        for held_for, said in ((0.3, b""), (3, waiting)):
            with self.subTest(held_for=held_for):
                f = Folder(self)
                f.write("a.xm", b"module")
                held = os.open(f.path, os.O_RDONLY | os.O_DIRECTORY)
                try:
                    fcntl.flock(held, fcntl.LOCK_EX)
                    proc = subprocess.Popen(
                        EMULATOR + [PROGRAM], cwd=f.path,
                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE)
                    time.sleep(held_for)
                    self.assertIsNone(proc.poll())
                finally:
                    os.close(held)
                stdout, stderr = proc.communicate(timeout=60)
                self.assertEqual((proc.returncode, stdout, stderr),
                                 (0, report("a.xma.pdba.xm - ok"), said))


def volume(test, kind):
    """A volume of `kind` on which the program runs (testlib.Volume)."""
    return Volume(test, kind, PROGRAM, EMULATOR, WINDOWS, TRACED_ENV)


class Volumes(Base):
    def test_a_volume_that_folds_case_keeps_the_first_database(self):
        # Such a volume folds every letter, not only ASCII; exFAT gives no
        # identities at all, so the name alone must tell.  Each pair gives
        # a module and a picture whose databases are one file there.
        # (fusefat makes no name outside ASCII.)
        for kind, pairs in (("fat", FOLD_PAIRS[:1]), ("exfat", FOLD_PAIRS)):
            with self.subTest(kind=kind):
                v = volume(self, kind)
                firsts = sorted((a + ".xm" for a, _ in pairs), key=str.encode)
                seconds = sorted((b + ".jpg" for _, b in pairs),
                                 key=str.encode)
                writer = dict(zip((b + ".jpg" for _, b in pairs),
                                  (a + ".xm" for a, _ in pairs)))
                for name in firsts:
                    v.source(name, b"module " + name.encode())
                for name in seconds:
                    v.source(name, b"picture")
                # Longer than before: fusefat does not cut a file short.
                v.run('cp "$SRC"/* .; run 1; keep 1; for f in *.xm; do '
                      'printf "module two %s" "$f" >"$f"; done; run 2; keep 2')
                lines = [firsts[0] + firsts[0][:-3] + ".pdb" + firsts[0] +
                         " - ok"] + [name + " - ok" for name in firsts[1:]]
                lines += [seconds[0] + seconds[0][:-4] + ".pdb" + seconds[0] +
                          " - failed"] + [name + " - failed"
                                          for name in seconds[1:]]
                collisions = [
                    "pdbwrap: %s: %s.pdb was written from %s in this run; "
                    "kept it, wrote nothing" % (name, name[:-4], writer[name])
                    for name in seconds]
                for n, data in ((1, b"module "), (2, b"module two ")):
                    self.assertEqual(v.result(n), (1, report(*lines),
                                                   report(*collisions)), n)
                    self.assertEqual(v.entries(n), set(firsts + seconds) | {
                        name[:-3] + ".pdb" for name in firsts})
                    for name in firsts:
                        self.assertEqual(
                            v.read(n, name[:-3] + ".pdb"),
                            expected_database(name, data + name.encode()),
                            name)

    def test_names_that_fold_alike_are_two_databases_on_ext4(self):
        # ext4 tells case apart and gives identities that hold: the
        # \u00e9mile.pdb of an earlier run is not this run's \u00c9mile.pdb,
        # and is brought up to date.
        first, second = "\u00c9mile.xm", "\u00e9mile.jpg"
        v = volume(self, "ext4")
        v.source(first, b"module")
        v.source(second, b"picture")
        v.run('cp "$SRC/%s" .; run 1; cp "$SRC/%s" .; '
              'printf "picture two" >"%s"; run 2; keep 2' %
              (second, first, second))
        self.assertEqual(v.result(1), (0, report(
            second + "\u00e9mile.pdb" + second + " - ok"), b""))
        self.assertEqual(v.result(2), (0, report(
            first + "\u00c9mile.pdb" + first + " - ok",
            second + "\u00e9mile.pdb" + second + " - ok"), b""))
        self.assertEqual(v.entries(2), {first, second, "lost+found",
                                        "\u00c9mile.pdb", "\u00e9mile.pdb"})
        self.assertEqual(v.read(2, "\u00c9mile.pdb"),
                         expected_database(first, b"module"))
        self.assertEqual(v.read(2, "\u00e9mile.pdb"),
                         expected_database(second, b"picture two"))

    def test_a_temporary_file_that_cannot_be_removed_is_named(self):
        # FAT takes no unnamed file, so the database whose flush fails has
        # a hidden name to remove; every removal fails.
        reason = strace_usable()
        if reason:
            self.skipTest(reason)
        v = volume(self, "fat")
        v.source("Song.XM", b"module")
        v.run('cp "$SRC"/* .; RUNNER="strace -f -o /dev/null '
              '-e inject=fdatasync:error=EIO '
              '-e inject=unlink,unlinkat:error=EIO"; run 1; keep 1',
              traced=True)
        rc, out, err = v.result(1)
        self.assertEqual((rc, out),
                         (1, report("Song.XMSong.pdbSong.XM - failed")))
        self.assertRegex(err, rb"^pdbwrap: Song\.pdb: Input/output error; "
                         rb"could not remove the temporary file "
                         rb"(\.pdbwrap-\d+-\d+\.tmp): Input/output error\n$")
        left = re.search(rb"(\.pdbwrap-\d+-\d+\.tmp)", err).group(1).decode()
        self.assertEqual(v.entries(1), {"Song.XM", left})

    def test_every_signal_that_ends_a_run_removes_its_named_temporary_file(self):
        # A FAT folder takes no unnamed file: the output has a hidden name.
        v = volume(self, "fat")
        signals = ("INT", "TERM", "HUP", "QUIT", "ALRM", "USR1", "USR2", "XCPU",
                   "VTALRM", "PROF")
        v.run(r"""
set -m  # background runs get the default signal actions
ulimit -c 0
head -c 40000000 /dev/zero >big.dat
cp "$EARLIER" big.pdb
for sig in %s; do
  $EMULATOR_WORDS "$PROGRAM" >/dev/null 2>&1 & pid=$!
  for i in $(seq 3000); do
    ls -A | grep -q '^\.pdbwrap-' && break
    sleep 0.01
  done
  kill -$sig $pid
  rc=0; wait $pid || rc=$?
  echo $sig $rc $(ls -A | sort) >>"$OUT/signals"
done
keep 1
""" % " ".join(signals))
        with open(os.path.join(v.out, "signals")) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines, ["%s %d big.dat big.pdb" % (
            name, 128 + getattr(signal, "SIG" + name)) for name in signals])
        self.assertEqual(v.read(1, "big.pdb"), EARLIER)

    def test_a_power_cut_after_a_run_keeps_what_it_told(self):
        v = volume(self, "xfs")
        old = {"a.pdb": expected_database("a.xm", pattern_bytes(2 * 2**20, 1)),
               "b.pdb": expected_database("b.jpg", pattern_bytes(4000, 2))}
        new = {"a.pdb": expected_database("a.xm", v.source(
                   "a.xm", pattern_bytes(3 * 2**20, 3))),
               "b.pdb": expected_database("b.jpg", v.source(
                   "b.jpg", pattern_bytes(5000, 4)))}
        for name, data in old.items():
            v.source(name, data)
        # The cut comes right after the run, long before the system would
        # have written the data back by itself, and loses the journal's
        # last writes: the run told both, so both are the new ones.
        v.run('cp "$SRC"/* .; sync; run 1; '
              "xfs_io -x -c shutdown .; cd ..; umount mnt; "
              "mount -o loop img mnt; cd mnt; keep 2")
        self.assertEqual(v.result(1)[0], 0, v.result(1))
        for name in ("a.pdb", "b.pdb"):
            after = v.read(2, name)
            self.assertTrue(after == new[name],
                            "%s: %d bytes, %d of them zero, %s" % (
                                name, len(after), after.count(0),
                                "the earlier database" if after == old[name]
                                else "neither database"))

    def test_a_full_fat_card_is_told_as_full(self):
        # fusefat answers a write that finds the volume full with EPERM.
        v = volume(self, "fat")
        v.source("big.dat", pattern_bytes(60 * 10**6))
        v.run('cp "$SRC/big.dat" .; cp "$EARLIER" big.pdb; '
              'run 1; keep 1')
        self.assertEqual(v.result(1), (1, report("big.datbig.pdbbig.dat - failed"),
                                       b"pdbwrap: big.pdb: No space left on "
                                       b"device\n"))
        self.assertEqual(v.entries(1), {"big.dat", "big.pdb"})
        self.assertEqual(v.read(1, "big.pdb"), EARLIER)

    def test_a_source_larger_than_the_free_space_fails_before_the_copy(self):
        v = volume(self, "tmpfs")
        v.source("big.dat", pattern_bytes(8 * 2**20))
        trace = "" if strace_usable() else (
            'strace -f -o "$OUT/trace" -e trace=fallocate,splice,write ')
        v.run('ln -s "$SRC/big.dat" big.dat; cp "$EARLIER" '
              'big.pdb; RUNNER="%s"; run 1; keep 1' % trace,
              traced=bool(trace))
        self.assertEqual(v.result(1), (1, report("big.datbig.pdbbig.dat - failed"),
                                       b"pdbwrap: big.pdb: No space left on "
                                       b"device\n"))
        self.assertEqual(v.entries(1), {"big.dat", "big.pdb"})
        self.assertEqual(v.read(1, "big.pdb"), EARLIER)
        if trace:
            with open(os.path.join(v.out, "trace")) as f:
                calls = f.read()
            self.assertRegex(calls, r"fallocate\(\d+, 0, 0, 8389\d+\) += -1 ENOSPC")
            self.assertNotIn("splice(", calls)
        else:
            print("(no strace: not checking that nothing was copied)")


# What a run finds planted in its folder, in a shell: the one file that an
# ended run left, and what is no such leftover or may be a live run's.  The
# held one is locked as a run on another machine holds its file; the one
# named after the shell is a live process's.  FAT takes no links.
PLANT_LEFTOVERS = r"""
plant() { printf 'left' >"$1"; }
plant .pdbwrap-%(ended)d-0.tmp
plant .pdbwrap-%(ended)d-1.tmp
plant .pdbwrap-$$-0.tmp
plant .pdbwrap-0%(ended)d-0.tmp
plant .pdbwrap-%(ended)d-0.tmp~
plant pdbwrap-%(ended)d-0.tmp
mkdir .pdbwrap-%(ended)d-2.tmp
ln -s a.xm .pdbwrap-%(ended)d-3.tmp 2>/dev/null || true
echo .pdbwrap-$$-0.tmp >"$OUT/live"
exec 9<.pdbwrap-%(ended)d-1.tmp
flock 9
""" % dict(ended=ENDED_PID)


def check_leftovers_of_the_same_number(test, pid, command, env, before=None):
    """A hundred names of temporary files with the number `pid` that the
    run of `command` will have: as plain files they are an ended run's and
    go; as folders they stay, and the run takes the next free name.  The
    database replaces an earlier one, which takes a hidden name everywhere."""
    names = [".pdbwrap-%d-%d.tmp" % (pid, k) for k in range(100)]
    for kind in ("files", "folders"):
        with test.subTest(leftovers=kind):
            f = Folder(test)
            f.write("a.xm", b"module")
            f.write("a.pdb", EARLIER)
            for name in names:
                if kind == "files":
                    f.write(name, b"left")
                else:
                    os.mkdir(f.join(name))
            if before:
                before()
            # Into files, not pipes: under Wine the helpers that start with
            # the run take its streams and outlive it.
            with tempfile.TemporaryFile() as out, \
                    tempfile.TemporaryFile() as err:
                status = subprocess.run(command, cwd=f.path, env=env,
                                        stdin=subprocess.DEVNULL, stdout=out,
                                        stderr=err, timeout=600).returncode
                out.seek(0)
                err.seek(0)
                r = subprocess.CompletedProcess(command, status, out.read(),
                                                err.read())
            test.assertEqual((r.returncode, r.stdout),
                             (0, report("a.xma.pdba.xm - ok")), r.stderr)
            if kind == "files":
                test.assertEqual(sorted(r.stderr.split(EOL)), [b""] + sorted(
                    b"pdbwrap: %s: removed, left by an ended run" %
                    name.encode() for name in names))
                test.assertEqual(f.entries(), {"a.xm", "a.pdb"})
            else:
                test.assertEqual(r.stderr, b"")
                test.assertEqual(f.entries(), {"a.xm", "a.pdb"} | set(names))
            test.assertEqual(f.read("a.pdb"), expected_database("a.xm",
                                                                b"module"))


class Leftovers(Base):
    def test_a_run_removes_what_an_ended_run_left_and_nothing_else(self):
        for kind in ("ext4", "fat", "exfat"):
            with self.subTest(kind):
                v = volume(self, kind)
                v.source("a.xm", b"module")
                v.run('cp "$SRC"/* .; %s run 1; exec 9<&-; keep 1; run 2'
                      % PLANT_LEFTOVERS)
                self.assertEqual(v.result(1), (0, report("a.xma.pdba.xm - ok"),
                    report("pdbwrap: .pdbwrap-%d-0.tmp: removed, left by an "
                           "ended run" % ENDED_PID)))
                with open(os.path.join(v.out, "live")) as f:
                    live = f.read().strip()
                kept = {live, "pdbwrap-%d-0.tmp" % ENDED_PID} | {
                    name % ENDED_PID for name in (
                        ".pdbwrap-%d-1.tmp", ".pdbwrap-0%d-0.tmp",
                        ".pdbwrap-%d-0.tmp~", ".pdbwrap-%d-2.tmp")}
                if kind == "ext4":
                    kept.add(".pdbwrap-%d-3.tmp" % ENDED_PID)
                self.assertEqual(v.entries(1) - {"lost+found"},
                                 {"a.xm", "a.pdb"} | kept)
                self.assertEqual(v.read(1, "a.xm"), b"module")
                # Let go of, the held file is an ended run's too.
                self.assertEqual(v.result(2)[2], report(
                    "pdbwrap: .pdbwrap-%d-1.tmp: removed, left by an ended run"
                    % ENDED_PID))

    @linux_only("PID namespaces")
    def test_leftovers_named_after_the_run_itself(self):
        # The run is process 1 of a new PID namespace, as in a container
        # started afresh; so was the run that ended and left these.
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("a PID namespace needs root and unshare")
        check_leftovers_of_the_same_number(
            self, 1, ["unshare", "--pid", "--fork"] + EMULATOR + [PROGRAM],
            dict(os.environ))

    @unittest.skipUnless(AS_OTHER_USERS and not WINDOWS,
                         "root and setpriv, and POSIX modes")
    def test_a_read_only_leftover_of_its_owner_is_removed(self):
        # A read-only source gives a read-only database, and so a
        # read-only leftover when its run is killed: its owner, who may not
        # write it, still takes its lock and removes it.
        f = Folder(self)
        os.chown(f.path, 65534, 65534)
        left = ".pdbwrap-%d-0.tmp" % ENDED_PID
        f.write(left, b"half a database")
        os.chown(f.join(left), 65534, 65534)
        os.chmod(f.join(left), 0o444)
        r = subprocess.run(
            ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] +
            EMULATOR + [PROGRAM], cwd=f.path, capture_output=True,
            stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, report(
            "pdbwrap: %s: removed, left by an ended run" % left)))
        self.assertEqual(f.entries(), set())

    @linux_only("strace")
    def test_a_run_that_holds_no_lock_removes_nothing(self):
        # Where the folder takes no locks, a run of this folder may be
        # writing its file now.  The leftover's own lock can be had.
        reason = strace_usable()
        if reason:
            self.skipTest(reason)
        f = Folder(self)
        f.write("a.xm", b"module")
        left = f.write(".pdbwrap-%d-0.tmp" % ENDED_PID, b"left")
        r = subprocess.run(["strace", "-f", "-o", os.devnull, "-e",
                            "inject=flock:error=ENOLCK:when=1"] + EMULATOR +
                           [PROGRAM],
                           cwd=f.path, capture_output=True, env=TRACED_ENV,
                           stdin=subprocess.DEVNULL, timeout=600)
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (0, report("a.xma.pdba.xm - ok"), b""))
        self.assertEqual(f.read(".pdbwrap-%d-0.tmp" % ENDED_PID), left)

    @linux_only("strace and /proc")
    def test_a_kill_between_the_hidden_link_and_the_rename_is_cleared(self):
        reason = strace_usable()
        if reason:
            self.skipTest(reason)
        f = Folder(self)
        if unnamed_files_refused(f.path):
            self.skipTest(unnamed_files_refused(f.path))
        with open(f.join("a.xm"), "wb") as big:
            big.truncate(2**28)  # long enough a copy to attach to
        f.write("a.pdb", EARLIER)
        left = kill_at_the_rename(self, EMULATOR + [PROGRAM], f.path,
                                  TRACED_ENV)
        self.assertEqual(f.read("a.pdb"), EARLIER)
        f.write("a.xm", b"module")
        r = f.run()
        self.assertEqual((r.returncode, r.stderr), (0, report(
            "pdbwrap: %s: removed, left by an ended run" % left)))
        self.assertEqual(f.entries(), {"a.xm", "a.pdb"})
        self.assertDatabase(f, "a.pdb", "a.xm", b"module")

    def test_a_kill_on_a_card_is_cleared_by_the_next_run(self):
        # FAT takes no unnamed file: the output has its hidden name from
        # the start.
        v = volume(self, "fat")
        v.run(r"""
head -c 40000000 /dev/zero >big.dat
cp "$EARLIER" big.pdb
$EMULATOR_WORDS "$PROGRAM" >/dev/null 2>&1 & pid=$!
for i in $(seq 3000); do
  ls -A | grep -q '^\.pdbwrap-' && break
  sleep 0.01
done
sleep 0.2
( flock -n 9 && echo unlocked || echo locked ) 9<"$(ls -A | grep '^\.pdbwrap-')" \
  >"$OUT/lock"
kill -KILL $pid
wait $pid || true
ls -A >"$OUT/left"
run 1
keep 1
""")
        with open(os.path.join(v.out, "lock")) as f:
            self.assertEqual(f.read(), "locked\n", "a live run's file")
        with open(os.path.join(v.out, "left")) as f:
            left = set(f.read().split()) - {"big.dat", "big.pdb"}
        self.assertEqual(len(left), 1, left)
        self.assertEqual(v.result(1), (0, report("big.datbig.pdbbig.dat - ok"),
            report("pdbwrap: %s: removed, left by an ended run" % left.pop())))
        self.assertEqual(v.entries(1), {"big.dat", "big.pdb"})
        self.assertEqual(v.read(1, "big.pdb"),
                         expected_database("big.dat", b"\0" * 40000000))


    @linux_only("strace and /proc")
    def test_a_leftover_replaced_while_it_is_checked_stays(self):
        # The clearing run is held at its lock of the leftover; meanwhile
        # the name comes to stand for another file, which a live run holds.
        import fcntl
        reason = strace_usable()
        if reason:
            self.skipTest(reason)
        f = Folder(self)
        f.write("a.xm", b"module")
        name = ".pdbwrap-%d-0.tmp" % ENDED_PID
        f.write(name, b"left")
        tracer = subprocess.Popen(
            ["strace", "-f", "-o", os.devnull, "-e",
             "inject=flock:delay_enter=3000000:when=2"] + EMULATOR + [PROGRAM],
            cwd=f.path, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=TRACED_ENV)
        self.addCleanup(lambda: tracer.poll() is None and tracer.kill())

        leftover = os.path.realpath(f.join(name))

        def run_holds_the_leftover():
            try:
                with open("/proc/%d/task/%d/children" % (tracer.pid,
                                                         tracer.pid)) as c:
                    pids = [int(p) for p in c.read().split()]
            except OSError:
                return False
            return any(leftover in open_files(pid) for pid in pids)

        wait_until(self, run_holds_the_leftover, tracer, "the leftover open")
        os.rename(f.join(name), f.join("moved"))
        live = os.open(f.join(name), os.O_WRONLY | os.O_CREAT | os.O_EXCL)
        self.addCleanup(os.close, live)
        fcntl.flock(live, fcntl.LOCK_EX)
        out, err = tracer.communicate(timeout=600)
        self.assertEqual((tracer.returncode, out, err),
                         (0, report("a.xma.pdba.xm - ok"), b""))
        self.assertEqual(f.entries(), {"a.xm", "a.pdb", "moved", name})

    @linux_only("strace")
    def test_a_discarded_output_stays_locked_until_its_name_is_gone(self):
        # On a card the output has its hidden name from the start; its flush
        # fails, so it is dropped, and its removal held up for a while.
        reason = strace_usable()
        if reason:
            self.skipTest(reason)
        v = volume(self, "fat")
        v.source("song.xm", b"module")
        v.run(r"""
cp "$SRC"/* .
RUNNER="strace -o /dev/null -e inject=fdatasync:error=EIO \
  -e inject=unlink,unlinkat:delay_enter=3000000" run 1 &
for i in $(seq 3000); do
  ls -A | grep -q '^\.pdbwrap-' && break
  sleep 0.01
done
sleep 1
( flock -n 9 && echo unlocked || echo locked ) 9<"$(ls -A | grep '^\.pdbwrap-')" \
  >"$OUT/lock"
wait
keep 1
""", traced=True)
        with open(os.path.join(v.out, "lock")) as f:
            self.assertEqual(f.read(), "locked\n",
                             "a live run's file, unlocked while it is removed")
        self.assertEqual(v.result(1)[:2],
                         (1, report("song.xmsong.pdbsong.xm - failed")))
        self.assertEqual(v.entries(1), {"song.xm"})


# A rerun's replacing databases wait in batches for one flush.  A run
# that holds the flush of its second batch, found by the program's open
# outputs (unnamed, or hidden names where the volume takes no unnamed
# file) and by its staying stopped under strace.
HOLD_AT_THE_FLUSH = r"""
set -m  # background runs get the default signal actions
mkdir box; cd box  # nothing in the folder but the run's files
cp "$SRC"/* .
sh -c 'kill -STOP $$; exec $EMULATOR_WORDS "$PROGRAM" >"$OUT/1.out" 2>"$OUT/1.err"' &
pid=$!
strace -f -o /dev/null -e inject=%(flush)s:delay_enter=2000000:when=%(when)d \
  -p $pid 2>"$OUT/strace.err" & tracer=$!
until grep -q attached "$OUT/strace.err" 2>/dev/null; do sleep 0.01; done
kill -CONT $pid
held=0
for i in $(seq 1000); do
  waiting=$(ls -l /proc/$pid/fd 2>/dev/null |
            grep -c -e '/#[0-9]* (deleted)$' -e '/\.pdbwrap-[0-9]*-[0-9]*\.tmp$' || true)
  state=$(cut -d' ' -f3 /proc/$pid/stat 2>/dev/null || true)
  if [ "$waiting" -ge %(waiting)d ] && [ "$state" = t ]; then
    held=$((held + 1))
  else
    held=0
  fi
  [ $held -ge 5 ] && break
  # Ended, or gone already: never held.
  case $state in "" | Z) break;; esac
  sleep 0.02
done
echo $held >"$OUT/held"
# Pending while strace holds the call: taken as it returns.  A run
# that was never held may be gone already.
kill -%(signal)s $pid 2>/dev/null || true
rc=0; wait $pid || rc=$?
echo $rc >"$OUT/1.rc"
wait $tracer || true
# FUSE hides a file removed while open until the kernel lets go of it.
for i in $(seq 500); do
  ls -A | grep -q '^\.fuse_hidden' || break
  sleep 0.01
done
ls -A >"$OUT/left"
keep 1
run 2
keep 2
"""


def long_name(stem, k, suffix):
    """A name long enough that a few report lines fill the output buffer."""
    return "%s-%03d-%s.%s" % (stem, k, "x" * 100, suffix)


def report_lines(names):
    """The report lines of a pattern's matches, all converted."""
    first = names[0]
    return [first + first[:first.rindex(".")] + ".pdb" + first + " - ok"] + [
        name + " - ok" for name in names[1:]]


def database_name(name):
    return name[:name.rindex(".")] + ".pdb"


def skip_without_strace(test):
    reason = strace_usable()
    if reason:
        test.skipTest(reason)


@linux_only("strace, prlimit, signals and /proc")
class Batches(Base):
    def test_power_cuts_keep_every_ok_that_was_read(self):
        # A rerun of 400 files, 0 bytes, a few KiB and 1 MiB, three in four
        # replacing an earlier database and the rest new, in batches of 32
        # outputs under the descriptor limit, cut at random moments and once
        # just after it ends.  A run over what is left converts every file.
        if not shutil.which("prlimit"):
            self.skipTest("no prlimit")
        names = ["m%03d-%s.xm" % (k, "x" * 150) for k in range(80)] + [
            "d%03d-%s.dat" % (k, "x" * 150) for k in range(320)]
        lines = report_lines(names[:80]) + report_lines(names[80:])
        seed, moments = power_cut_moments(6)
        for kind in ("ext4", "xfs"):
            v = volume(self, kind)
            old, new = {}, {}
            for k, name in enumerate(names):
                size = (0 if k % 10 == 0 else 2**20 if k % 80 == 5
                        else 1000 + 37 * k)
                output = database_name(name)
                new[output] = expected_database(
                    name, v.source(name, pattern_bytes(size, k)))
                if k % 4 != 1:
                    old[output] = v.source(output, expected_database(
                        name, pattern_bytes(size // 2 + 500, k + 1)))
            v.run('RUNNER="prlimit --nofile=64:64"\n' + power_cut_script(
                moments, after='run next$k; ls -A >"$OUT/next$k.left"'))
            self.assertEqual(v.result("whole")[:2], (0, report(*lines)))
            for k, moment in enumerate(moments, 1):
                with self.subTest(kind=kind, moment=moment, seed=seed):
                    check_power_cut(self, v, k, moment, dict(zip(
                        (l.encode() for l in lines), map(database_name, names))),
                        new, old)
                    rc, out, err = v.result("next%d" % k)
                    self.assertEqual((rc, out), (0, report(*lines)))
                    # A cut between the hidden link and the rename leaves
                    # the hidden name, for the next run to remove.
                    self.assertRegex(err, rb"^(pdbwrap: \.pdbwrap-\d+-\d+\.tmp: "
                                     rb"removed, left by an ended run\n)*$")
                    with open(os.path.join(v.out, "next%d.left" % k)) as f:
                        self.assertEqual(set(f.read().split()),
                                         set(names) | set(new))

    def test_a_signal_while_a_batch_waits(self):
        # 40 modules, one batch placed at the end of their search, then 60
        # data files held at their batch's flush: one syncfs on ext4, an
        # fdatasync of each on exFAT, whose outputs have hidden names.
        skip_without_strace(self)
        xm = [long_name("m", k, "xm") for k in range(40)]
        dat = [long_name("d", k, "dat") for k in range(60)]
        for kind, flush, when in (("ext4", "syncfs", 2),
                                  ("exfat", "fdatasync", 41)):
            for sig in (signal.SIGINT, signal.SIGKILL):
                with self.subTest(kind=kind, signal=sig.name):
                    v = volume(self, kind)
                    old, new = {}, {}
                    for k, name in enumerate(xm + dat):
                        output = database_name(name)
                        new[output] = expected_database(
                            name, v.source(name, pattern_bytes(3000 + k, k)))
                        old[output] = v.source(
                            output, earlier_database(b"earlier %d" % k))
                    v.run(HOLD_AT_THE_FLUSH % dict(
                        flush=flush, when=when, waiting=len(dat),
                        signal=sig.name[3:]))
                    with open(os.path.join(v.out, "held")) as f:
                        self.assertEqual(f.read(), "5\n",
                                         "never held at the flush")
                    self.assertEqual(v.result(1)[0], 128 + sig)
                    wanted = set(xm + dat) | set(new)
                    with open(os.path.join(v.out, "left")) as f:
                        left = set(f.read().split()) - wanted
                    # The first batch is in place, the held one is not.
                    for name in xm + dat:
                        output = database_name(name)
                        self.assertEqual(v.read(1, output),
                                         (new if name in xm else old)[output],
                                         output)
                    # A line is out only once its database is in place.
                    lines = v.result(1)[1].split(b"\n")[:-1]
                    self.assertTrue(lines, "no line before the signal")
                    self.assertTrue(set(lines) <= set(
                        l.encode() for l in report_lines(xm)), lines)
                    if sig == signal.SIGINT or kind == "ext4":
                        self.assertEqual(left, set())
                        removed = b""
                    else:
                        self.assertEqual(len(left), len(dat), left)
                        self.assertTrue(all(re.fullmatch(
                            r"\.pdbwrap-\d+-\d+\.tmp", e) for e in left), left)
                        removed = report(*(
                            "pdbwrap: %s: removed, left by an ended run" % e
                            for e in sorted(left)))
                    rc, out, err = v.result(2)
                    self.assertEqual((rc, out), (0, report(
                        *report_lines(xm) + report_lines(dat))))
                    self.assertEqual(b"".join(sorted(err.splitlines(True))),
                                     removed)
                    self.assertEqual(v.entries(2), wanted)
                    for output, data in new.items():
                        self.assertEqual(v.read(2, output), data, output)

    def test_a_failed_flush_fails_only_its_file(self):
        # ext4 honours one syncfs for the batch; when it fails, each file,
        # new names too, is flushed on its own, and a file whose flush fails
        # keeps its earlier database.
        skip_without_strace(self)
        v = volume(self, "ext4")
        names = ["%02d.dat" % k for k in range(15)]
        replaced = [n for k, n in enumerate(names) if k % 5 != 3]
        new = {}
        for k, name in enumerate(names):
            new[database_name(name)] = expected_database(
                name, v.source(name, pattern_bytes(5000 + k, k)))
        for name in replaced:
            v.source(database_name(name),
                     earlier_database(b"earlier " + name.encode()))
        v.run(r"""
cp "$SRC"/* .
RUNNER="strace -f -o $OUT/trace -e trace=syncfs,fdatasync -e inject=syncfs:error=EIO"
run 1; keep 1
cp "$SRC"/*.pdb .
rm %s
RUNNER="strace -f -o /dev/null -e inject=syncfs:error=EIO -e inject=fdatasync:error=EIO:when=7"
run 2; keep 2
""" % " ".join(database_name(n) for n in names if n not in replaced),
              traced=True)
        lines = report_lines(names)
        self.assertEqual(v.result(1), (0, report(*lines), b""))
        with open(os.path.join(v.out, "trace")) as f:
            trace = f.read()
        self.assertEqual(len(re.findall(r"syncfs\(\d+\) += -1 EIO .*INJECTED",
                                        trace)), 1, trace)
        self.assertEqual(len(re.findall(r"fdatasync\(\d+\) += 0$", trace,
                                        re.MULTILINE)), len(names), trace)
        for output, data in new.items():
            self.assertEqual(v.read(1, output), data, output)
        failed = names[6]
        self.assertIn(failed, replaced)
        lines[names.index(failed)] = failed + " - failed"
        self.assertEqual(v.result(2), (1, report(*lines), report(
            "pdbwrap: %s: Input/output error" % database_name(failed))))
        for output, data in new.items():
            if output == database_name(failed):
                data = earlier_database(b"earlier " + failed.encode())
            self.assertEqual(v.read(2, output), data, output)
        self.assertEqual(v.entries(2),
                         set(names) | set(new) | {"lost+found"})

    def test_where_no_volume_flush_is_trusted_each_file_is_flushed(self):
        # tmpfs is none of the volumes whose syncfs is trusted: each output,
        # new name or not, is sent on its way once complete, and flushed at
        # the batch's end; the folder is flushed once its names are given.
        skip_without_strace(self)
        v = volume(self, "tmpfs")
        names = ["%02d.dat" % k for k in range(12)]
        for k, name in enumerate(names):
            v.source(name, pattern_bytes(3000 + k, k))
            if k % 4 != 1:
                v.source(database_name(name), EARLIER)
        v.run('cp "$SRC"/* .; RUNNER="strace -f -o $OUT/trace '
              '-e trace=syncfs,fsync,fdatasync,sync_file_range"; run 1',
              traced=True)
        self.assertEqual(v.result(1), (0, report(*report_lines(names)), b""))
        with open(os.path.join(v.out, "trace")) as f:
            calls = re.findall(
                r"^\d+ +(syncfs|fsync|fdatasync|sync_file_range)\(",
                f.read(), re.MULTILINE)
        self.assertEqual(calls, ["sync_file_range"] * 12 +
                         ["fdatasync"] * 12 + ["fsync"])

    def test_lines_come_in_the_folders_order_with_failures_between(self):
        # New names are placed at once, replacing ones wait for the batch;
        # a source that cannot be read fails at once, a folder in place of
        # the database at its rename.
        f = Folder(self)
        data = {name: f.write(name, pattern_bytes(100 + k, k))
                for k, name in enumerate(("a.dat", "b.dat", "d.dat", "e.dat",
                                          "f.dat", "g.dat"))}
        os.symlink("nowhere", f.join("c.dat"))
        f.write("a.pdb", earlier_database(b"earlier a"))
        os.mkdir(f.join("d.pdb"))
        f.write("e.pdb", earlier_database(b"earlier e"))
        r = f.run()
        self.assertEqual((r.returncode, r.stdout, r.stderr), (1, report(
            "a.data.pdba.dat - ok", "b.dat - ok", "c.dat - failed",
            "d.dat - failed", "e.dat - ok", "f.dat - ok", "g.dat - ok"),
            b"pdbwrap: c.dat: No such file or directory\n"
            b"pdbwrap: d.dat: d.pdb is not a database of this kind; "
            b"kept it\n"))
        for name in ("a.dat", "b.dat", "e.dat", "f.dat", "g.dat"):
            self.assertDatabase(f, database_name(name), name, data[name])
        self.assertEqual(os.listdir(f.join("d.pdb")), [])
        self.assertNoTemporary(f)

    def test_a_line_read_from_a_pipe_has_its_database_in_place(self):
        # The program is stopped at each piece of the report that reaches
        # the pipe, and every line read so far is checked against the
        # folder: 300 replacing databases in batches of 32, 100 new ones
        # between them.
        f = Folder(self)
        names = ["%03d-%s-%s.dat" % (k, "new" if k % 4 == 1 else "old",
                                     "x" * 30) for k in range(400)]
        new = {}
        for k, name in enumerate(names):
            new[database_name(name)] = expected_database(
                name, f.write(name, pattern_bytes(200 + k, k)))
            if "-old-" in name:
                f.write(database_name(name), EARLIER)
        line_of = {l.encode(): n for l, n in zip(report_lines(names), names)}

        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))
        proc = subprocess.Popen(EMULATOR + [PROGRAM], cwd=f.path,
                                stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=limit)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        text, pieces = b"", 0
        while True:
            piece = os.read(proc.stdout.fileno(), 65536)
            if not piece:
                break
            proc.send_signal(signal.SIGSTOP)
            pieces += 1
            text += piece
            for line in text.split(b"\n")[:-1]:
                self.assertIn(line, line_of)
                output = database_name(line_of[line])
                self.assertEqual(f.read(output), new[output],
                                 "%s read before its database" % line)
            proc.send_signal(signal.SIGCONT)
        self.assertEqual(proc.wait(timeout=600), 0, proc.stderr.read())
        self.assertEqual(text, report(*report_lines(names)))
        self.assertGreater(pieces, 2, "the report came in one piece")

    def test_a_low_descriptor_limit_keeps_batches_small(self):
        # A batch bound blind to the limit runs out of descriptors: at 40
        # by halving it, at 8 by counting none of those the run holds.
        for descriptors in (40, 8):
            with self.subTest(descriptors=descriptors):
                f = Folder(self)
                names = ["%03d.dat" % k for k in range(300)]
                for k, name in enumerate(names):
                    f.write(name, pattern_bytes(k, k))
                    f.write(database_name(name), EARLIER)

                def limit():
                    resource.setrlimit(resource.RLIMIT_NOFILE,
                                       (descriptors, descriptors))
                r = f.run(preexec_fn=limit)
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (0, report(*report_lines(names)), b""))
                for k, name in enumerate(names):
                    self.assertEqual(
                        f.read(database_name(name)),
                        expected_database(name, pattern_bytes(k, k)), name)
                self.assertNoTemporary(f)

    def test_a_batch_that_the_volume_cannot_hold_is_placed_to_make_room(self):
        # Eight databases of 6 MB on a 64 MB volume leave no room for the
        # whole batch beside them: an output that finds the volume full
        # while others wait is written again once they are in place.
        v = volume(self, "ext4")
        names = ["%d.dat" % k for k in range(8)]
        new = {}
        for k, name in enumerate(names):
            new[database_name(name)] = expected_database(
                name, v.source(name, pattern_bytes(6 * 10**6, k)))
        v.run('for f in "$SRC"/*; do ln -s "$f" .; done; '
              'for k in 0 1 2 3 4 5 6 7; do { cat "$EARLIER"; '
              'head -c 6000000 /dev/zero; } >$k.pdb; done; sync; run 1; '
              'keep 1')
        self.assertEqual(v.result(1), (0, report(*report_lines(names)), b""))
        for output, data in new.items():
            self.assertEqual(v.read(1, output), data, output)

    def test_a_close_that_fails_before_the_rename_keeps_the_earlier_database(
            self):
        # A volume whose flush proves little may tell lost data at the
        # close: the earlier database stays.  The close to fail, the last
        # before the rename, is found by a first traced run.
        skip_without_strace(self)
        v = volume(self, "tmpfs")
        v.source("a.dat", b"new data")
        setup = 'cp "$SRC/a.dat" .; cp "$EARLIER" a.pdb; '
        v.run(setup + 'RUNNER="strace -o $OUT/trace -e trace=close,rename"; '
              'run 1', traced=True)
        self.assertEqual(v.result(1)[0], 0, v.result(1))
        with open(os.path.join(v.out, "trace")) as f:
            calls = re.findall(r"^(close|rename)\(", f.read(), re.MULTILINE)
        closes = calls[:calls.index("rename")].count("close")
        v.run(setup + 'RUNNER="strace -o /dev/null '
              '-e inject=close:error=EIO:when=%d"; run 2; keep 2' % closes,
              traced=True)
        self.assertEqual(v.result(2), (1, report("a.data.pdba.dat - failed"),
                                       b"pdbwrap: a.pdb: Input/output error\n"))
        self.assertEqual(v.entries(2), {"a.dat", "a.pdb"})
        self.assertEqual(v.read(2, "a.pdb"), EARLIER)


class EarlierEntries(Base):
    def test_only_a_database_of_this_kind_is_replaced(self):
        # Other programs' files end in .pdb too: a protein structure, a
        # database of another application, an empty or short file, a
        # folder, a link to one of them or to nothing.  Each is kept and
        # its source fails; a database of this kind, or a link to one, is
        # replaced by the new database.
        f = Folder(self)
        ours = EARLIER
        kept = {
            "book": database("book", [b"It was a dark night"], kind=b"TEXt",
                             creator=b"REAd", date=PDBWRAP_DATE),
            "creator": database("creator", [b"x"], kind=b"DWAK",
                                creator=b"REAd", date=PDBWRAP_DATE),
            "empty": b"",
            "protein": b"HEADER    HYDROLASE                               "
                       b"01-JAN-01   1ABC\nATOM      1  N   MET A   1\n",
            "short": ours[:77],
            "type": database("type", [b"x"], kind=b"TEXt", creator=b"KERV",
                             date=PDBWRAP_DATE),
        }
        for stem, data in kept.items():
            f.write(stem + ".pdb", data)
        f.write("ours.pdb", ours)
        os.mkdir(f.join("folder.pdb"))
        stems = sorted(list(kept) + ["folder", "new", "ours"])
        if not WINDOWS:
            f.write("elsewhere", kept["protein"])
            f.write("database", ours)
            os.symlink("elsewhere", f.join("link-other.pdb"))
            os.symlink("database", f.join("link-ours.pdb"))
            os.symlink("nowhere", f.join("link-dangling.pdb"))
            stems = sorted(stems + ["link-other", "link-ours",
                                    "link-dangling"])
        data = {stem: f.write(stem + ".dat", pattern_bytes(300 + k, k))
                for k, stem in enumerate(stems)}
        before = f.entries()
        r = f.run()
        replaced = ("new", "ours", "link-ours")
        lines = [stem + ".dat - " + ("ok" if stem in replaced else "failed")
                 for stem in stems]
        lines[0] = stems[0] + ".dat" + stems[0] + ".pdb" + lines[0]
        self.assertEqual(r.returncode, 1)
        self.assertReport(r.stdout, lines)
        said = r.stderr.split(EOL)[:-1]
        self.assertEqual(sorted(said), sorted(
            b"pdbwrap: %s.dat: %s.pdb is not a database of this kind; kept it"
            % (stem.encode(), stem.encode())
            for stem in stems if stem not in replaced))
        for stem in stems:
            if stem in kept:
                self.assertEqual(f.read(stem + ".pdb"), kept[stem], stem)
            elif stem in replaced:
                self.assertFalse(os.path.islink(f.join(stem + ".pdb")), stem)
                self.assertDatabase(f, stem + ".pdb", stem + ".dat",
                                    data[stem])
        self.assertEqual(os.listdir(f.join("folder.pdb")), [])
        self.assertEqual(f.entries(), before | {"new.pdb"})
        if not WINDOWS:
            self.assertEqual(os.readlink(f.join("link-other.pdb")),
                             "elsewhere")
            self.assertEqual(os.readlink(f.join("link-dangling.pdb")),
                             "nowhere")
            self.assertEqual(f.read("elsewhere"), kept["protein"])
            self.assertEqual(f.read("database"), ours)

    @linux_only("/proc")
    def test_an_entry_that_cannot_be_read_is_told_so(self):
        # A link to a plain file that fails every read, a process's own
        # memory at address 0: kept, with its error, not taken for a file
        # of another kind.
        f = Folder(self)
        f.write("x.dat", b"hello")
        os.symlink("/proc/self/mem", f.join("x.pdb"))
        r = f.run()
        self.assertEqual((r.returncode, r.stdout, r.stderr), (
            1, report("x.datx.pdbx.dat - failed"),
            b"pdbwrap: x.pdb: Input/output error\n"))
        self.assertEqual(os.readlink(f.join("x.pdb")), "/proc/self/mem")

    def test_an_unchanged_database_is_left_as_it_is(self):
        # A rerun over databases that are what it would write leaves each
        # as it is, inode, times and mode, and prints what it printed;
        # those that differ, by a byte at their end or by their length,
        # and a link to an equal one, are written anew.
        f = Folder(self)
        names = ["a.dat", "b.dat", "c.dat", "d.dat", "e.dat"]
        for k, name in enumerate(names):
            f.write(name, pattern_bytes(70000 * (k % 2) + 100 + k, k))
        first = f.run()
        self.assertEqual((first.returncode, first.stderr), (0, b""))
        f.write("b.dat", f.read("b.dat")[:-1] + b"!")
        f.write("c.dat", f.read("c.dat") + b"?")
        if not WINDOWS:
            os.rename(f.join("d.pdb"), f.join("d-elsewhere"))
            os.symlink("d-elsewhere", f.join("d.pdb"))
        for name in ("a.pdb", "e.pdb"):
            os.chmod(f.join(name), 0o600)
            os.utime(f.join(name), ns=(10**18, 2 * 10**18))
        stats = {name: os.stat(f.join(name)) for name in ("a.pdb", "e.pdb")}
        second = f.run()
        self.assertEqual((second.returncode, second.stdout, second.stderr),
                         (0, first.stdout, b""))
        # The access time too, on POSIX; under Wine every read sets it.
        def times(st):
            return (st.st_ino, st.st_mode, st.st_mtime_ns, st.st_ctime_ns,
                    None if WINDOWS else st.st_atime_ns)
        for name, st in stats.items():
            self.assertEqual(times(os.stat(f.join(name))), times(st), name)
        for name in names:
            output = database_name(name)
            self.assertFalse(os.path.islink(f.join(output)), output)
            self.assertDatabase(f, output, name, f.read(name))
        self.assertNoTemporary(f)

    @linux_only("strace")
    def test_an_unchanged_rerun_writes_and_flushes_nothing(self):
        # Nothing is created, written, renamed or flushed in the folder
        # when every database is already what the run would write; one
        # that an earlier source of this run wrote still refuses the later
        # source of that name.
        skip_without_strace(self)
        f = Folder(self)
        f.write("song.xm", b"the module")
        f.write("song.jpg", b"the picture")
        f.write("big.dat", pattern_bytes(3 * 2**20, 7))
        first = f.run()
        self.assertEqual(first.returncode, 1)
        trace = os.path.join(tempfile.mkdtemp(prefix="pdbwrap-trace-"), "t")
        self.addCleanup(shutil.rmtree, os.path.dirname(trace))
        r = subprocess.run(
            ["strace", "-f", "-o", trace, "-e", "trace=open,openat,creat,"
             "link,linkat,rename,renameat,renameat2,unlink,unlinkat,fsync,"
             "fdatasync,syncfs,sync_file_range,fallocate,ftruncate,write,"
             "pwrite64,copy_file_range"] + EMULATOR + [PROGRAM],
            cwd=f.path, capture_output=True, stdin=subprocess.DEVNULL,
            env=TRACED_ENV, timeout=600)
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (1, first.stdout, first.stderr))
        self.assertIn(b"song.pdb was written from song.xm in this run",
                      r.stderr)
        with open(trace) as t:
            calls = [line for line in t.read().splitlines()
                     if re.search(r"O_WRONLY|O_RDWR|O_CREAT|O_TMPFILE", line)
                     or not re.search(r"\b(open|openat|write)\(", line)
                     or re.search(r"\bwrite\((?![12],)", line)]
        self.assertEqual([c for c in calls if "exited" not in c and
                          "+++" not in c], [])
        self.assertDatabase(f, "song.pdb", "song.xm", b"the module")


class LargeSources(Base):
    def test_a_source_dated_past_2038_converts(self):
        # A 32-bit time_t cannot hold the time: the stamp would fail.
        f = Folder(self)
        f.write("later.dat", b"from the future")
        os.utime(f.join("later.dat"), (2208988800, 2208988800))  # 2040
        r = f.run()
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertDatabase(f, "later.pdb", "later.dat", b"from the future")

    def test_a_source_past_2_gib_converts_whole(self):
        # Past 2 GiB in both the source and the database: 32-bit offsets in
        # the size probe, the copy or the record list would show here.  The
        # source is sparse but for a few marks, so that a shifted or dropped
        # run of bytes shows too.
        size = 2**31 + 54001
        header = expected_header("huge.dat", size)
        f = Folder(self)
        marks = {0: b"first bytes",
                 54000 - 4: b"record edge",
                 2**31 - len(header) - 5: b"output's 2 GiB",
                 2**31 - 5: b"source's 2 GiB",
                 size - 9: b"last mark"}
        with open(f.join("huge.dat"), "wb") as source:
            source.truncate(size)
            for offset, mark in marks.items():
                source.seek(offset)
                source.write(mark)
        needed = len(header) + size + 2**28
        if os.stat(f.join("huge.dat")).st_blocks * 512 >= 2**30:
            needed += size  # not sparse here
        free = shutil.disk_usage(f.path).free
        if free < needed:
            self.skipTest("%d bytes free in %s, the database needs %d"
                          % (free, f.path, needed))

        r = f.run()
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertReport(r.stdout, ["huge.dathuge.pdbhuge.dat - ok"])
        self.assertEqual(os.stat(f.join("huge.pdb")).st_size,
                         len(header) + size)
        with open(f.join("huge.pdb"), "rb") as out, \
                open(f.join("huge.dat"), "rb") as source:
            self.assertTrue(out.read(len(header)) == header,
                            "the header or the record list differs")
            for offset, mark in marks.items():
                out.seek(len(header) + offset)
                self.assertEqual(out.read(len(mark)), mark)
            # Then every byte, a piece at a time.
            out.seek(len(header))
            done = 0
            while done < size:
                want = source.read(1 << 23)
                got = out.read(1 << 23)
                if got != want:
                    self.fail("the data differs within %d bytes of source "
                              "offset %d" % (len(want), done))
                done += len(want)
            self.assertEqual(out.read(1), b"", "bytes after the data")
        os.unlink(f.join("huge.pdb"))  # 2 GiB, not left for the cleanup


GNU_TIME = "/usr/bin/time"


def memory_unmeasured():
    """Why the program's own peak memory cannot be measured here, or ""."""
    if not os.access(GNU_TIME, os.X_OK):
        return "no GNU time"
    if EMULATOR or WINDOWS:
        return "an emulator's memory is not the program's"
    if ARGS.sanitized:
        return "the sanitizers hold memory of their own"
    return ""


class LargeFolders(Base):
    def peak_memory(self, folder):
        """Runs the program in `folder`: its peak resident memory in bytes.
        GNU time runs it as the child of a small process: a child of this
        one would count this one's pages from before its exec."""
        out = os.path.join(tempfile.mkdtemp(prefix="pdbwrap-time-"), "peak")
        self.addCleanup(shutil.rmtree, os.path.dirname(out))
        r = subprocess.run([GNU_TIME, "-f", "%M", "-o", out, PROGRAM],
                           cwd=folder.path, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           timeout=600)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        with open(out) as peak:
            return int(peak.read()) * 1024

    @unittest.skipIf(memory_unmeasured(), memory_unmeasured())
    def test_memory_grows_little_with_the_folder(self):
        # The names of a camera's pictures; what a source holds does not
        # matter, only how many there are.  A rerun finds a database beside
        # each.  One large source takes no more than an empty folder and the
        # copy's buffers.  What a run over an empty folder costs (libraries,
        # the dynamic loader's work) differs from one system to the next, a
        # minimal root's being 0.7 MiB above this project's machines, where
        # it is about 3 MiB: so the budget stands on it.
        budget_per_source = 100
        buffers = 1 << 20
        fixed = self.peak_memory(Folder(self))
        cases = (("20,000 sources", 20000, 100),
                 ("one source of 64 MiB", 1, 64 << 20))
        for what, count, size in cases:
            with self.subTest(what):
                f = Folder(self)
                for k in range(count):
                    with open(f.join("IMG_20240101_%06d.jpg" % k), "wb") as s:
                        s.truncate(size)
                budget = fixed + buffers + budget_per_source * count
                for run in ("first run", "rerun"):
                    peak = self.peak_memory(f)
                    self.assertLessEqual(
                        peak, budget,
                        "%s: %.2f MiB, more than %.2f MiB (%.2f MiB for an "
                        "empty folder)" % (run, peak / 2**20, budget / 2**20,
                                           fixed / 2**20))
                self.assertEqual(len(f.entries()), 2 * count)

    def test_names_much_alike_come_whole_and_in_order(self):
        # Names that share most of their bytes, up to all but the last, and
        # entries between them that no pattern takes.
        stems = ["x" * 250, "x" * 249 + "y", "x" * 249, "a", "a.b", "ab",
                 "IMG_0001", "IMG_0002", "IMG_0010", "IMG_0100"]
        if not WINDOWS:  # the name field there is in the code page
            stems += ["a\u00e9", "a\u00e9\u00e9", "\u00e9", "\u00e9x"]
        f = Folder(self)
        for stem in stems:
            f.write(stem + ".xm", stem.encode())
            f.write(stem + ".txt", b"left alone")
        r = f.run()
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        ordered = sorted((stem + ".xm" for stem in stems), key=str.encode)
        self.assertReport(r.stdout, [ordered[0] + ordered[0][:-2] + "pdb" +
                                     ordered[0] + " - ok"] +
                          [name + " - ok" for name in ordered[1:]])
        for stem in stems:
            self.assertDatabase(f, stem + ".pdb", stem + ".xm", stem.encode())


@unittest.skipUnless(WINDOWS, "names, devices and locks of the Windows build")
class WindowsFiles(Base):
    def test_a_name_that_a_best_fit_would_make_a_path_writes_nowhere(self):
        root = Folder(self)
        outside = {"evil.xm": b"outside", "evil.pdb": EARLIER,
                   "v.pdb": b"another database", "sub/song.pdb": b"kept"}
        os.makedirs(root.join("work/sub"))
        os.mkdir(root.join("sub"))
        for name, data in outside.items():
            root.write(name.replace("/", os.sep), data)
        # U+2215 and U+2236 become "/" and ":" through a best fit; an
        # absolute path names the folder above as Wine's drive Z: shows it.
        absolute = "Z\u2236" + root.path.replace("/", "\u2215") + "\u2215v.jpg"
        tricks = ["x\u2215..\u2215..\u2215evil.xm", "sub\u2215song.dat",
                  absolute]
        work = root.join("work")
        for name in tricks:
            with open(os.path.join(work, name), "wb") as f:
                f.write(b"payload")
        with open(os.path.join(work, "plain.xi"), "wb") as f:
            f.write(b"plain")

        def snapshot():
            found = {}
            for folder, _, files in os.walk(root.path):
                for name in files:
                    path = os.path.join(folder, name)
                    with open(path, "rb") as f:
                        found[os.path.relpath(path, root.path)] = f.read()
            return found

        before = snapshot()
        r = root.run(cwd=work, env=CP1252)
        self.assertEqual(r.returncode, 1)
        lines = r.stderr.split(EOL)
        self.assertEqual(lines.pop(), b"")
        self.assertEqual(len(lines), len(tricks), r.stderr)
        for line in lines:
            # The characters the code page lacks shown by their numbers,
            # none as a separator.
            self.assertRegex(line, rb"^pdbwrap: (?:[^/\\:]|\\u[0-9A-F]{4})+: "
                                   rb"the name cannot be written in the code "
                                   rb"page 1252$")
        after = snapshot()
        self.assertEqual(after.pop(os.path.join("work", "plain.pdb"))[-5:],
                         b"plain")
        self.assertEqual(after, before)

    def test_only_the_long_name_matches(self):
        # Each of these has a short name (PHOTO~1.JPG, NOTES~1.DAT...) that
        # the system's own search matches.
        f = Folder(self)
        others = ["photo.jpgx", "notes.dat~", "photo.bmpx", "pic.bmp2",
                  "photo.data", "x.xmx", "y.xi_"]
        for name in others:
            f.write(name, b"not a match")
        f.write("photo.jpg", b"the picture")
        r = f.run()
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertReport(r.stdout, ["photo.jpgphoto.pdbphoto.jpg - ok"])
        self.assertDatabase(f, "photo.pdb", "photo.jpg", b"the picture")
        self.assertEqual(f.entries(), set(others) | {"photo.jpg", "photo.pdb"})

    def test_reserved_device_names_are_plain_files_and_no_device_is_read(self):
        # Opened as devices these would hang (AUX, COM1), read nothing (NUL)
        # or fail (CON); as files they convert like any other.  A FIFO is
        # what Wine opens as a file that is not on a disk: it must fail
        # before a read, which would wait for a writer.
        f = Folder(self)
        sources = {"aux.bmp": b"not a serial port", "nul.jpg": b"not empty",
                   "con.xm": b"not a console", "COM1.dat": b"not a port",
                   "Prn.xi": b"not a printer", "plain.dat": b"plain"}
        for name, data in sources.items():
            f.write(name, data)
        os.mkfifo(f.join("pipe.jpg"))
        r = f.run()  # the suite's timeout ends a run that hangs
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, report(
            "pdbwrap: pipe.jpg: not a regular file"))
        self.assertReport(r.stdout, ["con.xmcon.pdbcon.xm - ok"],
                          ["Prn.xiPrn.pdbPrn.xi - ok"],
                          ["aux.bmpaux.pdbaux.bmp - ok"],
                          ["nul.jpgnul.pdbnul.jpg - ok", "pipe.jpg - failed"],
                          ["COM1.datCOM1.pdbCOM1.dat - ok", "plain.dat - ok"])
        for name, data in sources.items():
            self.assertDatabase(f, name[:name.rindex(".")] + ".pdb", name, data)
        self.assertNotIn("pipe.pdb", f.entries())

    def test_a_diagnostic_spells_names_as_the_report_does(self):
        # One line, one encoding: the name in the code page, as the report
        # has it, whether the writer or the name check names it, and a
        # number only for a character that has no form there.
        cases = (
            # A folder where the database goes.
            ("caf\u00e9.dat", "caf\u00e9.pdb",
             rb"caf\xe9\.dat: caf\xe9\.pdb is not a database of this kind; "
             rb"kept it"),
            # Under cp1252 "\u0416" has no form, "\u00e9" has one.
            ("caf\u00e9\u0416.dat", None,
             rb"caf\xe9\\u0416\.dat: the name cannot be written in the code "
             rb"page 1252"),
        )
        for source, in_the_way, diagnostic in cases:
            with self.subTest(source=source):
                f = Folder(self)
                f.write(source, b"data")
                if in_the_way:
                    os.mkdir(f.join(in_the_way))
                f.write("plain.dat", b"plain")
                r = f.run(env=CP1252)
                self.assertEqual(r.returncode, 1)
                self.assertRegex(r.stderr,
                                 rb"^pdbwrap: " + diagnostic + EOL + rb"$")
                shown = in_code_page(source, 1252)
                self.assertIn(shown + b" - failed" + EOL, r.stdout)
                self.assertDatabase(f, "plain.pdb", "plain.dat", b"plain")

    def test_names_outside_the_code_page_fail_and_the_run_goes_on(self):
        # Under cp1252 "Ł" has no form and "ó" has one; cp1250 has both.
        # Neither has Greek: two names of as many letters stay apart.
        names = {"\u0141\u00f3d\u017a.dat": b"Lodz with accents",
                 "\u03a3\u03c0\u03ac\u03c1\u03c4\u03b7.bmp": b"Sparta",
                 "\u0391\u03b8\u03ae\u03bd\u03b1\u03b9.bmp": b"Athens",
                 "Lodz.dat": b"plain Lodz", "L.dat": b"plain L",
                 "\u0141.dat": b"L with stroke",
                 "\u041f\u0440\u0438\u0432\u0435\u0442.dat": b"Cyrillic",
                 "\U0001f3b5.dat": b"a note"}
        for code_page, env, spelled in (
                (1252, CP1252, ["Lodz.dat", "L.dat"]),
                (1250, make_locale(self, "pl_PL.UTF-8"),
                 ["Lodz.dat", "L.dat", "\u0141\u00f3d\u017a.dat",
                  "\u0141.dat"])):
            with self.subTest(code_page=code_page):
                f = Folder(self)
                for name, data in names.items():
                    f.write(name, data)
                r = f.run(env=env)
                self.assertEqual(r.returncode, 1)
                failed = [n for n in names if n not in spelled]
                self.assertEqual(r.stderr.count(EOL), len(failed), r.stderr)
                for name in failed:
                    stand_in = in_code_page(name, code_page)
                    self.assertIn(b"pdbwrap: " + stand_in + b": the name "
                                  b"cannot be written in the code page %d" %
                                  code_page + EOL, r.stderr)
                    self.assertIn(stand_in + b" - failed" + EOL, r.stdout)
                outputs = set()
                for name in spelled:
                    output = name[:-3] + "pdb"
                    outputs.add(output)
                    image = f.read(output)
                    self.assertEqual(image[:32], name.encode(
                        "cp%d" % code_page).ljust(32, b"\0"))
                    self.assertEqual(image[-len(names[name]):], names[name])
                self.assertEqual(f.entries(), set(names) | outputs)

    def test_a_cut_name_field_ends_on_a_whole_character(self):
        env = make_locale(self, "ja_JP.UTF-8")
        f = Folder(self)
        kana = "\u30b8\u30e3\u30d1\u30cb\u30fc\u30ba\u30fb\u30d5\u30a1\u30a4" \
               "\u30eb\u540d\u306f\u3068\u3066\u3082\u9577\u3044"
        # 18 characters of two bytes each; one byte in front moves the cut.
        for name, field in ((kana + ".dat", kana[:15]),
                            ("a" + kana + ".xm", "a" + kana[:15]),
                            ("\u540d.jpg", "\u540d.jpg")):
            with self.subTest(name=name):
                f.write(name, b"x")
                r = f.run(env=env)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                image = f.read(name[:name.rindex(".")] + ".pdb")
                self.assertEqual(image[:32],
                                 field.encode("cp932").ljust(32, b"\0"))
                self.assertIn(name.encode("cp932") + b" - ok", r.stdout)
                os.remove(f.join(name))

    def test_same_run_collisions_where_identities_fail(self):
        variants = (("no file IDs", ARGS.unknown_ids_program),
                    ("IDs that change on a rename", ARGS.renamed_ids_program))
        song = "My Favourite Song (Remix)"
        # The name alone must tell, folded as the volume folds it: for
        # every letter, not only ASCII.
        pairs = ((song + ".xm", song + ".jpg"),
                 ("\u00c9mile.xm", "\u00e9mile.jpg"))
        for volume, program in variants:
            for first, second in pairs:
                with self.subTest(volume=volume, names=(first, second)):
                    if not program:
                        self.skipTest("no test build for a volume with " +
                                      volume)
                    self.check_same_run_collision(os.path.abspath(program),
                                                  first, second)

    def check_same_run_collision(self, program, first, second):
        f = Folder(self)
        f.write(first, b"module")
        f.write(second, b"picture")
        f.write("other.xi", b"other")
        stem, other = first[:-3], second[:-4]
        # The second run meets the first one's databases: they are
        # replaced, not taken for this run's own.
        for run in (1, 2):
            r = subprocess.run(EMULATOR + [program], cwd=f.path, env=CP1252,
                               capture_output=True, timeout=600,
                               stdin=subprocess.DEVNULL)
            self.assertEqual(r.returncode, 1, run)
            self.assertReport(
                r.stdout, [first + stem + ".pdb" + first + " - ok"],
                ["other.xiother.pdbother.xi - ok"],
                [second + other + ".pdb" + second + " - failed"],
                encoding="cp1252")
            # The diagnostic spells the names as the report does.
            diagnostic = ("pdbwrap: %s: %s.pdb was written from %s in this "
                          "run; kept it, wrote nothing" % (second, other, first))
            self.assertEqual(r.stderr, diagnostic.encode("cp1252") + EOL)
            self.assertEqual(f.entries(), {first, second, "other.xi",
                                           stem + ".pdb", "other.pdb"})
            # The name field in the code page, the rest as ever.
            image = f.read(stem + ".pdb")
            self.assertEqual(image[:32],
                             first.encode("cp1252").ljust(32, b"\0"))
            self.assertTrue(
                image[32:] == expected_database(first, b"module")[32:],
                "%s.pdb differs from the expected image" % stem)
            self.assertDatabase(f, "other.pdb", "other.xi", b"other")

    def test_a_source_named_as_the_short_alias_of_this_runs_database(self):
        song = "My Favourite Song (Remix)"
        probe = Folder(self)
        probe.write(song + ".pdb", b"")
        # The alias the volume will give the database, say MY_F~ZOO.PDB.
        alias = short_alias(self, EMULATOR, probe.path, song + ".pdb")[:-4]
        variants = (("no file IDs", ARGS.unknown_ids_program),
                    ("IDs that change on a rename", ARGS.renamed_ids_program))
        for volume, program in variants:
            with self.subTest(volume=volume, alias=alias):
                if not program:
                    self.skipTest("no test build for a volume with " + volume)
                f = Folder(self)
                f.write(song + ".xm", b"module")
                f.write(alias + ".jpg", b"picture")
                r = subprocess.run([*EMULATOR, os.path.abspath(program)],
                                   cwd=f.path, capture_output=True,
                                   timeout=600, stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, 1)
                self.assertReport(
                    r.stdout, [song + ".xm" + song + ".pdb" + song + ".xm - ok"],
                    [alias + ".jpg" + alias + ".pdb" + alias + ".jpg - failed"])
                self.assertEqual(r.stderr, report(
                    "pdbwrap: %s.jpg: %s.pdb was written from %s.xm in this "
                    "run; kept it, wrote nothing" % (alias, alias, song)))
                self.assertEqual(f.entries(), {song + ".xm", alias + ".jpg",
                                               song + ".pdb"})
                self.assertDatabase(f, song + ".pdb", song + ".xm", b"module")

    def test_failures_are_told_in_the_users_terms(self):
        # Wine would say "Windows error 433" for the socket and "File not
        # found" for an output name of 256 characters.
        long_stem = "n" * 252
        cases = (
            ("sock.dat", "sock.dat: not a regular file"),
            (long_stem + ".xm", long_stem + ".pdb: the name is 256 characters "
             "long; a name holds at most 255"),
        )
        for source, diagnostic in cases:
            with self.subTest(source=source[:12]):
                f = Folder(self)
                if source == "sock.dat":
                    bind_socket(self, f.path, source)
                else:
                    f.write(source, b"data")
                stem = source[:source.rindex(".")]
                r = f.run()
                self.assertEqual(r.returncode, 1)
                self.assertReport(
                    r.stdout, [source + stem + ".pdb" + source + " - failed"])
                self.assertEqual(r.stderr, report("pdbwrap: " + diagnostic))
                self.assertEqual(f.entries(), {source})

    def test_a_source_named_as_the_short_alias_of_another_file(self):
        # victim.pdbx, say VICT~5HS.PDB, is no database of pdbwrap's and is
        # kept; the source VICT~5HS.jpg fails, naming it.
        f = Folder(self)
        f.write("victim.pdbx", b"not a database")
        alias = short_alias(self, EMULATOR, f.path, "victim.pdbx")
        stem = alias[:alias.rindex(".")]
        f.write(stem + ".jpg", b"picture")
        f.write("other.dat", b"other")
        r = f.run()
        self.assertEqual(r.returncode, 1)
        self.assertReport(
            r.stdout,
            [stem + ".jpg" + stem + ".pdb" + stem + ".jpg - failed"],
            ["other.datother.pdbother.dat - ok"])
        self.assertEqual(r.stderr, report(
            "pdbwrap: %s.jpg: %s.pdb is the short name of victim.pdbx; "
            "kept it" % (stem, stem)))
        self.assertEqual(f.read("victim.pdbx"), b"not a database")
        self.assertEqual(f.entries(), {"victim.pdbx", stem + ".jpg",
                                       "other.dat", "other.pdb"})

    def test_a_search_that_finds_only_a_dangling_link(self):
        # Wine's search fails at once with "no more files" then.
        f = Folder(self)
        os.symlink("nowhere", f.join("a.dat"))
        f.write("k.xi", b"k")
        r = f.run()
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertReport(r.stdout, ["k.xik.pdbk.xi - ok"])
        self.assertEqual(f.entries(), {"a.dat", "k.xi", "k.pdb"})

    def test_a_reader_that_is_gone_stops_nothing(self):
        f = Folder(self)
        for i in range(20):
            f.write("f%d.dat" % i, b"%d" % i)
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            r = f.run(stdout=write_end)
        finally:
            os.close(write_end)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, report(
            "pdbwrap: standard output: Broken pipe"))
        for i in range(20):
            self.assertDatabase(f, "f%d.pdb" % i, "f%d.dat" % i, b"%d" % i)

    def test_in_one_file_each_diagnostic_follows_its_report_line(self):
        # "> both.txt 2>&1" as a user types it: cmd.exe opens the file and
        # gives it to both streams, which the C runtime then buffers.
        f = Folder(self)
        for name in ("a.xm", "b.xi", "c.bmp", "d.jpg"):
            f.write(name, name.encode())
        os.mkdir(f.join("b.pdb"))  # a folder where b.xi's database goes
        os.mkdir(f.join("d.pdb"))
        command = ["cmd", "/c", "Z:" + PROGRAM.replace("/", "\\"), ">",
                   "both.txt", "2>&1"]
        r = subprocess.run(EMULATOR + command, cwd=f.path, env=CP1252,
                           stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=600)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (1, b"", b""))
        lines = f.read("both.txt").split(EOL)
        self.assertEqual(lines.pop(), b"")
        self.assertEqual(len(lines), 6, lines)
        self.assertEqual(lines[0], b"a.xma.pdba.xm - ok")
        self.assertEqual(lines[1], b"b.xib.pdbb.xi - failed")
        self.assertRegex(lines[2], rb"^pdbwrap: b\.xi: b\.pdb ")
        self.assertEqual(lines[3], b"c.bmpc.pdbc.bmp - ok")
        self.assertEqual(lines[4], b"d.jpgd.pdbd.jpg - failed")
        self.assertRegex(lines[5], rb"^pdbwrap: d\.jpg: d\.pdb ")

    def skip_without_dos_attributes(self, f):
        # Wine keeps a file's DOS attributes in this extended attribute.
        f.write("probe", b"")
        try:
            os.setxattr(f.join("probe"), "user.DOSATTRIB", b"0x2")
        except OSError as e:
            self.skipTest("no extended attributes here for Wine: %s" % e)
        os.remove(f.join("probe"))

    def hidden(self, path):
        try:
            attributes = int(os.getxattr(path, "user.DOSATTRIB"), 16)
        except OSError:
            attributes = 0  # none stored: a plain file
        return attributes & 0x2 != 0

    def test_the_database_is_not_hidden_as_its_temporary_file_was(self):
        f = Folder(self)
        self.skip_without_dos_attributes(f)
        f.write("new.xm", b"new")
        f.write("old.xi", b"replaces")
        f.write("old.pdb", EARLIER)
        r = f.run()
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        for output in ("new.pdb", "old.pdb"):
            self.assertFalse(self.hidden(f.join(output)), output)

    def test_an_interrupt_removes_the_temporary_file(self):
        # Wine delivers SIGINT to the program as a Ctrl-C event.
        f = Folder(self)
        with open(f.join("big.dat"), "wb") as big:
            big.truncate(2**31)
        f.write("big.pdb", EARLIER)
        proc = subprocess.Popen(EMULATOR + [PROGRAM], cwd=f.path,
                                stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        wait_until(self, lambda: any(e.startswith(".pdbwrap")
                                     for e in f.entries()),
                   proc, "the copy began", seconds=60)
        proc.send_signal(signal.SIGINT)
        # STATUS_CONTROL_C_EXIT, of which the exit status keeps a byte.
        self.assertEqual(proc.wait(timeout=60), 0xC000013A & 0xFF)
        self.assertEqual(f.entries(), {"big.dat", "big.pdb"})
        self.assertEqual(f.read("big.pdb"), EARLIER)

    def start_a_waiting_batch(self, f):
        """Starts a rerun over 600 sources, each with a database to
        replace; returns once many outputs wait for the batch's flush under
        their temporary names, with the run and the sources."""
        sources = {}
        for i in range(600):
            name = "f%03d.dat" % i
            sources[name] = f.write(name, pattern_bytes(4096, i))
            f.write(name[:-3] + "pdb", EARLIER)
        proc = subprocess.Popen(EMULATOR + [PROGRAM], cwd=f.path,
                                stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        wait_until(self, lambda: len(self.temporaries(f)) >= 20,
                   proc, "outputs waiting", seconds=60)
        return proc, sources

    def temporaries(self, f):
        """The temporary files of `f`, the earliest made first."""
        return sorted((e for e in f.entries() if e.startswith(".pdbwrap")),
                      key=lambda e: int(e.split("-")[-1].split(".")[0]))

    def test_an_interrupt_removes_every_output_waiting_to_replace(self):
        f = Folder(self)
        self.skip_without_dos_attributes(f)
        proc, sources = self.start_a_waiting_batch(f)
        # Hidden while they wait, as while they were written; the last one
        # made may be between the two.
        waiting = self.temporaries(f)[:-1]
        shown = [e for e in waiting if not self.hidden(f.join(e))]
        proc.send_signal(signal.SIGINT)
        self.assertEqual(shown, [])
        told = proc.communicate(timeout=60)[0]
        self.assertEqual(proc.returncode, 0xC000013A & 0xFF)
        self.assertNoTemporary(f)
        ok = {line.split(b" - ")[0][-8:].decode() for line in told.split(EOL)
              if line.endswith(b" - ok")}
        for name, data in sources.items():
            output = name[:-3] + "pdb"
            if name in ok or f.read(output) != EARLIER:
                self.assertDatabase(f, output, name, data)
        self.assertEqual(f.entries(), set(sources) |
                         {name[:-3] + "pdb" for name in sources})

    def test_an_output_waiting_to_replace_is_kept_from_other_processes(self):
        # As from a run of another machine that takes it for a leftover:
        # the earliest output waits, written, for the batch's flush.
        f = Folder(self)
        proc, sources = self.start_a_waiting_batch(f)
        first = self.temporaries(f)[0]
        subprocess.run(EMULATOR + ["cmd", "/c", "del", "/a", first],
                       cwd=f.path, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        if proc.poll() is not None:
            self.skipTest("the run ended before the removal was tried")
        told, said = proc.communicate(timeout=600)
        self.assertEqual((proc.returncode, said), (0, b""))
        self.assertEqual(told.count(b" - ok" + EOL), len(sources))
        for name, data in sources.items():
            self.assertTrue(f.read(name[:-3] + "pdb") ==
                            expected_database(name, data), name)
        self.assertNoTemporary(f)

    def test_each_replacing_database_is_flushed_and_a_failed_flush_keeps_the_old(self):
        # Wine's FlushFileBuffers is an fsync of the file; the second one
        # is made to fail.
        reason = strace_usable()
        if reason:
            self.skipTest(reason)
        f = Folder(self)
        replacing = {}
        for name in ("a.dat", "b.dat", "c.dat"):
            replacing[name] = f.write(name, pattern_bytes(5000, ord(name[0])))
            f.write(name[:-3] + "pdb", EARLIER)
        f.write("new.dat", b"new")
        trace = os.path.join(tempfile.mkdtemp(prefix="pdbwrap-trace-"), "t")
        self.addCleanup(shutil.rmtree, os.path.dirname(trace))
        r = subprocess.run(
            ["strace", "-f", "-o", trace, "-e", "trace=fsync,fdatasync",
             "-e", "inject=fsync:error=EIO:when=2"] + EMULATOR + [PROGRAM],
            cwd=f.path, capture_output=True, stdin=subprocess.DEVNULL,
            timeout=120)
        with open(trace) as t:
            flushes = [line for line in t if "sync(" in line]
        # One for each database, the new one too.
        self.assertEqual(len(flushes), 4, flushes)
        self.assertEqual(r.returncode, 1)
        failed = [name for name in replacing
                  if name.encode() + b" - failed" in r.stdout]
        self.assertEqual(len(failed), 1, r.stdout)
        self.assertTrue(r.stderr.startswith(
            b"pdbwrap: %s.pdb: " % failed[0][:-4].encode()), r.stderr)
        self.assertEqual(r.stderr.count(EOL), 1, r.stderr)
        self.assertEqual(f.read(failed[0][:-3] + "pdb"), EARLIER)
        for name, data in replacing.items():
            if name not in failed:
                self.assertDatabase(f, name[:-3] + "pdb", name, data)
        self.assertDatabase(f, "new.pdb", "new.dat", b"new")
        self.assertNoTemporary(f)

    def test_a_run_removes_what_an_ended_run_left_and_nothing_else(self):
        f = Folder(self)
        f.write("a.xm", b"module")
        ended = ".pdbwrap-%d-0.tmp" % ENDED_PID
        kept = [".pdbwrap-0%d-0.tmp" % ENDED_PID,
                ".pdbwrap-%d-0.tmp~" % ENDED_PID]
        for name in [ended] + kept:
            f.write(name, b"left")
        os.mkdir(f.join(".pdbwrap-%d-2.tmp" % ENDED_PID))
        r = f.run()
        self.assertEqual((r.returncode, r.stderr), (0, report(
            "pdbwrap: %s: removed, left by an ended run" % ended)))
        self.assertEqual(f.entries(), {"a.xm", "a.pdb",
                                       ".pdbwrap-%d-2.tmp" % ENDED_PID} |
                         set(kept))

    def test_leftovers_named_after_the_run_itself(self):
        # The first process a new Wine server starts is always number 32,
        # and a terminal closed mid-run leaves its files: the next run in
        # that window has the same number.
        wine = shutil.which(EMULATOR[0]) if EMULATOR else None
        if wine is None:
            self.skipTest("no Wine to start afresh")
        wineserver = os.path.join(os.path.dirname(wine), "wineserver")
        if not os.path.exists(wineserver):
            wineserver = shutil.which("wineserver") or self.skipTest(
                "no wineserver")
        scratch = tempfile.mkdtemp(prefix="pdbwrap-wine-")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        env = dict(CP1252, WINEPREFIX=os.path.join(scratch, "prefix"))
        quiet = dict(env=env, stdin=subprocess.DEVNULL,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     timeout=600)

        def stop_the_server():
            subprocess.run([wineserver, "-k"], **quiet)
            subprocess.run([wineserver, "-w"], **quiet)

        self.addCleanup(stop_the_server)
        subprocess.run([wine, "wineboot", "-i"], check=True, **quiet)
        if os.environ.get("PDBWRAP_WINE_VERSION"):  # the suite's Windows
            subprocess.run([wine, "reg", "add", "HKCU\\Software\\Wine", "/v",
                            "Version", "/d", os.environ["PDBWRAP_WINE_VERSION"],
                            "/f"], check=True, **quiet)
        # The run's output goes to files, which Wine's helpers may keep.
        check_leftovers_of_the_same_number(self, 32, [wine, PROGRAM], env,
                                           before=stop_the_server)

    def test_two_runs_in_one_folder_take_turns(self):
        f = Folder(self)
        with open(f.join("big.xm"), "wb") as big:
            big.truncate(2**31)  # some seconds of copying
        f.write("small.xi", b"small")
        runs = []

        def temporaries():
            return {e for e in f.entries() if e.startswith(".pdbwrap")}

        def start():
            runs.append(subprocess.Popen(
                EMULATOR + [PROGRAM], cwd=f.path, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))

        self.addCleanup(lambda: [p.kill() or p.wait() for p in runs
                                 if p.poll() is None])
        start()
        wait_until(self, temporaries, runs[0], "the copy began", seconds=60)
        start()
        most = 0
        waited_while_first_ran = False
        started = time.monotonic()
        while runs[0].poll() is None:
            most = max(most, len(temporaries()))
            waited_while_first_ran = time.monotonic() - started > 1
            time.sleep(0.001)
        if not waited_while_first_ran:
            self.skipTest("the first run ended before the second could start")
        said = [p.communicate(timeout=600)[1] for p in runs]
        self.assertEqual([p.returncode for p in runs], [0, 0])
        # The second run waited for more than a second, and said so once.
        self.assertEqual(said, [b"", report(
            "pdbwrap: .: waiting for another run in this folder")])
        self.assertEqual(most, 1)
        self.assertNoTemporary(f)
        self.assertEqual(f.read("small.pdb")[-5:], b"small")


@unittest.skipUnless(WINDOWS, "the console windows of the Windows build")
class WindowsConsole(Base):
    """Wine gives a program started straight from a terminal a console of its
    own, as Explorer does on a double-click; under cmd.exe they share one."""

    def run_in_console(self, folder, command, console_input=True,
                       console_errors=False, env=None):
        """Runs `command` with a terminal as its console (for standard error
        too where `console_errors`); returns its status, what the console
        showed, and whether it waited for Enter."""
        def text():
            # The console draws a space as "erase, one step right"; the rest
            # of its escapes only show and hide the cursor.
            t = re.sub(rb"\x1b\[K\x1b\[1C", b" ", shown)
            t = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", t)
            return t.replace(b"\r", b"").decode()

        main, secondary = pty.openpty()
        self.addCleanup(os.close, main)
        proc = subprocess.Popen(
            command, cwd=folder.path, stdout=secondary, env=env,
            stderr=secondary if console_errors else subprocess.DEVNULL,
            stdin=secondary if console_input else subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        os.close(secondary)
        shown = b""
        deadline = time.monotonic() + 60
        while (not text().endswith("Press Enter to close this window.") and
               proc.poll() is None):
            self.assertLess(time.monotonic(), deadline, shown)
            if select.select([main], [], [], 0.1)[0]:
                try:
                    shown += os.read(main, 4096)
                except OSError:  # the console went away with the program
                    break
        waited = proc.poll() is None
        if waited:
            time.sleep(0.5)
            self.assertIsNone(proc.poll(), "did not wait for Enter")
            os.write(main, b"\r")
        return proc.wait(timeout=60), text(), waited

    def test_a_console_of_its_own_shows_a_summary_and_waits_for_enter(self):
        cases = (({"a.xm": b"a", "a.jpg": b"b", "c.dat": b"c"},
                  "2 converted, 1 failed", 1),
                 ({"notes.txt": b"x"}, "nothing to convert here", 0))
        for files, summary, wanted_status in cases:
            f = Folder(self)
            for name, data in files.items():
                f.write(name, data)
            status, text, waited = self.run_in_console(f, EMULATOR + [PROGRAM])
            self.assertTrue(waited, text)
            self.assertEqual(status, wanted_status, text)
            self.assertTrue(text.endswith(
                "\n%s\nPress Enter to close this window." % summary) or
                text == "%s\nPress Enter to close this window." % summary,
                text)

    def test_from_a_shell_or_with_input_redirected_nothing_changes(self):
        windows_path = "Z:" + PROGRAM.replace("/", "\\")
        for command, console_input in (
                (EMULATOR + ["cmd", "/c", windows_path], True),
                (EMULATOR + [PROGRAM], False)):
            f = Folder(self)
            f.write("a.xm", b"a")
            status, text, waited = self.run_in_console(f, command,
                                                       console_input)
            self.assertEqual((status, waited), (0, False), command)
            self.assertEqual(text, "a.xma.pdba.xm - ok\n", command)

    def test_the_console_shows_names_as_they_are(self):
        # The console is given characters, not the code page's bytes: a
        # name that cp1252 cannot hold shows as it is, in the report and in
        # the diagnostic alike.  (Wine's console reads the code page's bytes
        # as ANSI, where a real one reads them as OEM: this case is the one
        # that shows here.)
        moscow = "\u041c\u043e\u0441\u043a\u0432\u0430"
        f = Folder(self)
        f.write("a.xm", b"a")
        f.write(moscow + ".xi", b"b")
        command = EMULATOR + ["cmd", "/c", "Z:" + PROGRAM.replace("/", "\\")]
        status, text, waited = self.run_in_console(f, command,
                                                   console_errors=True,
                                                   env=CP1252)
        self.assertEqual((status, waited), (1, False), text)
        self.assertEqual(text, "a.xma.pdba.xm - ok\n"
                         "%s.xi%s.pdb%s.xi - failed\n"
                         "pdbwrap: %s.xi: the name cannot be written in the "
                         "code page 1252\n" % (moscow, moscow, moscow, moscow))


if __name__ == "__main__":
    run_cases("end_to_end", [sys.argv[0]] + UNITTEST_ARGS)
