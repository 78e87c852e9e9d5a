#!/usr/bin/env python3
"""End-to-end tests: the real pdbwrap executable, run in scratch folders.

Every database is checked byte for byte against an image built here, field by
field, and read back by an independent reader (Perl's Palm::PDB).
"""

import argparse
import os
import re
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

_parser = argparse.ArgumentParser()
_parser.add_argument("--program", required=True)
_parser.add_argument("--emulator", action="append", default=[],
                     help="one word of the command that runs the program, "
                          "given once per word: --emulator=qemu-s390x "
                          "--emulator=-L --emulator=/usr/s390x-linux-gnu")
_parser.add_argument("--windows", action="store_true",
                     help="the program is a Windows build")
ARGS, UNITTEST_ARGS = _parser.parse_known_args()

PROGRAM = os.path.abspath(ARGS.program)
EMULATOR = ARGS.emulator
WINDOWS = ARGS.windows
EOL = b"\r\n" if WINDOWS else b"\n"

LIMIT = 3538889999  # largest source whose record count fits in 16 bits


def expected_header(name, size):
    """The header and record list of a database of a `size`-byte source named
    `name`, laid out field by field."""
    field = name.encode()[:31].ljust(32, b"\0")
    date = 0x3B62C25C
    count = size // 54000 + 1
    header = field + struct.pack(">HHIIIIII4s4sII", 0, 0, date, date, date,
                                 0, 0, 0, b"DWAK", b"KERV", 0, 0)
    assert len(header) == 76
    entries = b"".join(struct.pack(">IB3s", 78 + 8 * count + 54000 * k, 0,
                                   b"\0\0\0") for k in range(count))
    return header + struct.pack(">H", count) + entries


def expected_database(name, data):
    """The database for `data` named `name`."""
    return expected_header(name, len(data)) + data


def pattern_bytes(size, seed=0):
    """Bytes that differ record to record, so a shifted copy shows."""
    block = bytes((i * 7 + seed) % 251 for i in range(251))
    return (block * (size // 251 + 1))[:size]


def read_with_palm_pdb(path):
    """Name, type, creator and record data as Palm::PDB sees them."""
    out = subprocess.run(["perl", os.path.join(HERE, "read_pdb.pl"), path],
                         check=True, capture_output=True).stdout
    lines = out.split(b"\n")
    name, kind, creator, count = lines[0], lines[1], lines[2], int(lines[3])
    lengths = [int(x) for x in lines[4:4 + count]]
    return name.decode(), kind.decode(), creator.decode(), lengths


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


def report(*lines):
    """Lines as the program writes them to a console stream."""
    return b"".join(line.encode() + EOL for line in lines)


class Base(unittest.TestCase):
    def assertReport(self, stdout, *groups):
        """Each group is one pattern's lines in match order, the first long."""
        if not WINDOWS:
            self.assertEqual(stdout, report(*(l for g in groups for l in g)))
            return
        # The platform's search decides the order within a pattern: check
        # the lines as a set, and that each group has exactly one long line.
        lines = stdout.split(EOL)
        self.assertEqual(lines.pop(), b"")
        self.assertNotIn(b"\n", b"".join(lines))
        for group in groups:
            got, lines = lines[:len(group)], lines[len(group):]
            shorts = [re.sub(rb"^.*\.pdb", b"", l) for l in got]
            wanted = [re.sub(r"^.*\.pdb", "", l).encode() for l in group]
            self.assertEqual(sorted(shorts), sorted(wanted))
            self.assertEqual(sum(s != l for s, l in zip(shorts, got)), 1, got)
        self.assertEqual(lines, [])

    def assertDatabase(self, folder, output, source_name, data):
        image = folder.read(output)
        self.assertTrue(image == expected_database(source_name, data),
                        "%s differs from the expected image" % output)
        name, kind, creator, lengths = read_with_palm_pdb(folder.join(output))
        self.assertEqual((name, kind, creator),
                         (source_name[:31], "DWAK", "KERV"))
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

    def test_arguments_change_nothing(self):
        results = []
        for args in ([], ["--help", "*.dat", "-v"]):
            f = Folder(self)
            f.write("x.dat", b"data")
            r = f.run(args)
            results.append((r.returncode, r.stdout, r.stderr, f.read("x.pdb")))
        self.assertEqual(results[0], results[1])

    def test_replaces_a_database_left_by_an_earlier_run(self):
        f = Folder(self)
        f.write("song.xm", b"new")
        f.write("song.pdb", b"an earlier database")
        r = f.run()
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertDatabase(f, "song.pdb", "song.xm", b"new")
        # A second run over its own output replaces it as well.
        self.assertEqual(f.run().returncode, 0)
        self.assertDatabase(f, "song.pdb", "song.xm", b"new")
        self.assertNoTemporary(f)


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
        f.write("keep", b"not to be touched")
        os.symlink("keep", f.join("x.pdb"))
        f.write("x.xm", b"payload")
        r = f.run()
        self.assertEqual(r.returncode, 0)
        self.assertFalse(os.path.islink(f.join("x.pdb")))
        self.assertDatabase(f, "x.pdb", "x.xm", b"payload")
        self.assertEqual(f.read("keep"), b"not to be touched")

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

    def test_the_new_database_gets_the_usual_mode(self):
        f = Folder(self)
        f.write("m.dat", b"x")
        r = f.run(preexec_fn=lambda: os.umask(0o022))
        self.assertEqual(r.returncode, 0)
        self.assertEqual(os.stat(f.join("m.pdb")).st_mode & 0o7777, 0o644)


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
        self.assertRegex(r.stderr, rb"^pdbwrap: d\.pdb: [^\r\n]+" + EOL + rb"$")
        self.assertEqual(os.listdir(f.join("d.pdb")), [])
        self.assertEqual(f.entries(), {"d.dat", "d.pdb"})

    def test_refuses_sources_over_the_limit_before_writing(self):
        # Sparse files: the size is real, the disk blocks are not.
        for size in (LIMIT + 1, 2**32, 2**32 + 100):
            f = Folder(self)
            with open(f.join("big.dat"), "wb") as big:
                big.truncate(size)
            f.write("big.pdb", b"an earlier database")
            r = f.run()
            self.assertEqual(r.returncode, 1, size)
            self.assertReport(r.stdout, ["big.datbig.pdbbig.dat - failed"])
            self.assertEqual(r.stderr, report(
                "pdbwrap: big.dat: too large: %d bytes, the limit is "
                "3538889999" % size))
            self.assertEqual(f.read("big.pdb"), b"an earlier database")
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
            f.write("full.pdb", b"an earlier database")
            f.write("ok.dat", b"small")
            r = f.run(preexec_fn=limit_file_size(action))
            self.assertEqual(r.returncode, 1)
            self.assertReport(r.stdout, ["full.xifull.pdbfull.xi - failed"],
                              ["ok.datok.pdbok.dat - ok"])
            self.assertEqual(r.stderr,
                             b"pdbwrap: full.pdb: File too large\n")
            self.assertEqual(f.read("full.pdb"), b"an earlier database")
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

    @unittest.skipIf(WINDOWS, "POSIX signals")
    def test_an_interrupted_run_removes_its_temporary_file(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            f = Folder(self)
            # Large enough that the copy is still going when the signal lands.
            with open(f.join("big.dat"), "wb") as big:
                big.truncate(2**30)
            f.write("big.pdb", b"an earlier database")
            proc = subprocess.Popen(EMULATOR + [PROGRAM], cwd=f.path,
                                    stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 30
            while not any(e.startswith(".pdbwrap") for e in f.entries()):
                self.assertIsNone(proc.poll(), "ended before the copy began")
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.001)
            proc.send_signal(sig)
            self.assertEqual(proc.wait(timeout=60), -sig)
            self.assertEqual(f.entries(), {"big.dat", "big.pdb"})
            self.assertEqual(f.read("big.pdb"), b"an earlier database")


class LargeSources(Base):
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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + UNITTEST_ARGS, verbosity=2)
