"""What the test scripts share: database images laid out field by field,
source bytes, the environments that give Wine its ANSI code pages, volumes
of their own, and waiting on a program that runs."""

import json
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

# The creation, modification and backup date that pdbwrap writes.
PDBWRAP_DATE = 0x3B62C25C


def database(name, records, kind=b"DWAK", creator=b"KERV", gap=b"",
             offsets=None, count=None, attributes=0, date=0, next_list=0,
             tail=None):
    """A database laid out here, field by field: `name` (text or bytes) cut to
    the 32-byte field, the header, the record list, `gap`, then the records.
    `offsets` and `count` override what the records give; `tail` replaces the
    data."""
    if isinstance(name, str):
        name = name.encode()
    header = name[:32].ljust(32, b"\0") + struct.pack(
        ">HHIIIIII4s4sII", attributes, 0, date, date, date, 0, 0, 0, kind,
        creator, 0, next_list)
    assert len(header) == 76
    n = len(records) if count is None else count
    if offsets is None:
        offsets, at = [], 78 + 8 * len(records) + len(gap)
        for r in records:
            offsets.append(at)
            at += len(r)
    entries = b"".join(struct.pack(">I4x", o) for o in offsets)
    data = b"".join(records) if tail is None else tail
    return header + struct.pack(">H", n) + entries + gap + data


# Palm OS counts its dates in seconds from 1904-01-01, 2,082,844,800
# seconds before 1970.
PALM_EPOCH_OFFSET = 2082844800


def read_records(image):
    """(name, type, creator, record lengths, dates) of a database image, read
    the way a Palm OS reader does and not the way the writer lays it out:
    the name up to its first zero, each record from its offset to the next
    one's (the last to the end of the file), and the dates as Palm OS shows
    them, in seconds from 1904, as UTC text."""
    name = image[:32].split(b"\0", 1)[0]
    dates = struct.unpack(">III", image[36:48])
    kind, creator = image[60:64], image[64:68]
    (count,) = struct.unpack(">H", image[76:78])
    offsets = [struct.unpack(">I", image[78 + 8 * k:82 + 8 * k])[0]
               for k in range(count)]
    ends = offsets[1:] + [len(image)]
    shown = [time.strftime("%Y-%m-%dT%H:%M:%S",
                           time.gmtime(d - PALM_EPOCH_OFFSET)) for d in dates]
    return (name.decode(), kind.decode(), creator.decode(),
            [e - o for o, e in zip(offsets, ends)], shown)


def earlier_database(text=b"an earlier database"):
    """A database of pdbwrap's own kind, type DWAK and creator KERV, that
    holds `text`: what a run may replace."""
    return database("earlier", [text], date=PDBWRAP_DATE)


# Stems that exFAT takes for one name, each with its capital form: ASCII,
# Latin-1, then what a fold of Latin, Greek and Cyrillic alone misses.
FOLD_PAIRS = (
    ("Song", "song"),
    ("\u00c9mile", "\u00e9mile"),
    ("Ng\u01b0\u1eddi", "NG\u01af\u1edcI"),   # Vietnamese
    ("\u1f00lpha", "\u1f08lpha"),               # polytonic Greek
    ("\u24d0", "\u24b6"),                       # circled letters
    ("\u2170", "\u2160"),                       # Roman numerals
    ("\u2d00", "\u10a0"),                       # Georgian
    ("\u0180", "\u0243"), ("\u01dd", "\u018e"),  # Latin Extended-B
    ("\u0253", "\u0181"),                       # IPA
    ("\u2c61", "\u2c60"),                       # Latin Extended-C
)


def pattern_bytes(size, seed=0):
    """Bytes that differ record to record, so a shifted copy shows."""
    block = bytes((i * 7 + seed) % 251 for i in range(251))
    return (block * (size // 251 + 1))[:size]


def jpeg_like(size):
    """The start of a JPEG picture, `size` bytes: its markers, a JFIF
    segment and a table of quantizers, then bytes that stand for the
    picture itself."""
    head = (b"\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01"
            b"\x00\x00\xFF\xDB\x00\x43\x00" + bytes([
                16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60,
                55, 14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87,
                80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81,
                104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95,
                98, 112, 100, 103, 99]) +
            b"\xFF\xC0\x00\x11\x08\x01\xE0\x02\x80\x03\x01\x22\x00")
    body = bytes((k * 131 + (k >> 7)) % 256
                 for k in range(len(head), size - 2))
    return head + body + b"\xFF\xD9"


def make_locale(test, name):
    """Environment for a run under the Unix locale `name` (say ja_JP.UTF-8),
    from which Wine takes the ANSI code page; compiled into a scratch folder,
    so that the machine's own locales stay as they are."""
    if shutil.which("localedef") is None:
        test.skipTest("no localedef to make the %s locale" % name)
    where = tempfile.mkdtemp(prefix="pdbwrap-locale-")
    test.addCleanup(shutil.rmtree, where, ignore_errors=True)
    language, charmap = name.split(".")
    r = subprocess.run(["localedef", "-i", language, "-f", charmap,
                        os.path.join(where, name)], capture_output=True)
    if not os.path.isdir(os.path.join(where, name)):
        test.skipTest("cannot make the %s locale: %s" %
                      (name, r.stderr.decode(errors="replace").strip()))
    return dict(os.environ, LOCPATH=where, LC_ALL=name)


# Wine takes the code page from the locale; C.UTF-8 gives cp1252.
CP1252 = dict(os.environ, LC_ALL="C.UTF-8")


def require_private_mounts(test, what, tools, fuse=False, windows=False):
    """Skips `test`, with the reason, unless this machine can mount `what`
    in a private mount namespace: Linux, root, `tools` and `unshare`, and
    /dev/fuse where `fuse`.  A chroot whose root is no mount point, for one,
    refuses the namespace."""
    if windows or not sys.platform.startswith("linux"):
        test.skipTest("Linux mounts")
    if os.geteuid() != 0:
        test.skipTest("mounting %s needs root" % what)
    for tool in list(tools) + ["unshare"]:
        if not shutil.which(tool):
            test.skipTest("no %s" % tool)
    if fuse and not os.path.exists("/dev/fuse"):
        test.skipTest("no /dev/fuse")
    r = subprocess.run(["unshare", "-m", "true"], capture_output=True,
                       stdin=subprocess.DEVNULL, timeout=60)
    if r.returncode != 0:
        test.skipTest("no private mount namespace here: %s" %
                      r.stderr.decode(errors="replace").strip())


# Root, and setpriv to act as another user: what the cases need that show
# who may read a file.
AS_OTHER_USERS = (hasattr(os, "geteuid") and os.geteuid() == 0 and
                  shutil.which("setpriv") is not None)


def another_users_file(test, data):
    """The path of a new file holding `data` that only a user of its own
    (uid 4242) may read, in a folder anyone may enter; for root."""
    folder = tempfile.mkdtemp(prefix="pdbwrap-private-")
    test.addCleanup(shutil.rmtree, folder)
    os.chmod(folder, 0o755)
    path = os.path.join(folder, "private")
    with open(path, "wb") as out:
        out.write(data)
    os.chown(path, 4242, 4242)
    os.chmod(path, 0o600)
    return path


def read_as_nobody(path):
    """Runs cat of `path` as the user nobody, with no groups."""
    return subprocess.run(
        ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
         "cat", path], capture_output=True, stdin=subprocess.DEVNULL,
        timeout=60)


class Volume:
    """A file system of its own, mounted in a private mount namespace for
    the length of one shell script."""

    KINDS = {
        "fat": dict(
            tools=["fusefat", "mkfs.vfat"], fuse=True,
            make="truncate -s 96M img && mkfs.vfat img >/dev/null",
            mount="fusefat img mnt -o rw+ >/dev/null 2>&1",
            unmount="umount mnt"),
        "exfat": dict(
            tools=["mount.exfat-fuse", "mkfs.exfat", "losetup"], fuse=True,
            make="truncate -s 96M img && mkfs.exfat img >/dev/null",
            mount='dev=$(losetup -f --show img) && '
                  'mount.exfat-fuse "$dev" mnt >/dev/null',
            unmount='umount mnt; losetup -d "$dev"'),
        "xfs": dict(
            tools=["mkfs.xfs", "xfs_io"], fuse=False,
            make="truncate -s 320M img && mkfs.xfs -q img",
            mount="mount -o loop img mnt",
            unmount="umount mnt"),
        "ext4": dict(
            tools=["mkfs.ext4"], fuse=False,
            make="truncate -s 64M img && mkfs.ext4 -q img",
            mount="mount -o loop img mnt",
            unmount="umount mnt"),
        "tmpfs": dict(
            tools=[], fuse=False, make=":",
            mount="mount -t tmpfs -o size=4m pdbwrap-test mnt",
            unmount="umount mnt"),
    }

    def __init__(self, test, kind, program, emulator=(), windows=False,
                 traced_env=None):
        """`program` runs under the words of `emulator`; `traced_env` is
        the environment of a run under strace."""
        recipe = self.KINDS[kind]
        require_private_mounts(test, kind, recipe["tools"], recipe["fuse"],
                               windows)
        self.test, self.kind, self.recipe = test, kind, recipe
        self.program, self.emulator = program, list(emulator)
        self.traced_env = traced_env or os.environ
        self.root = tempfile.mkdtemp(prefix="pdbwrap-volume-")
        test.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.sources = os.path.join(self.root, "src")
        self.out = os.path.join(self.root, "out")
        for d in ("src", "out", "mnt"):
            os.mkdir(os.path.join(self.root, d))

    def source(self, name, data):
        with open(os.path.join(self.sources, name), "wb") as f:
            f.write(data)
        return data

    def run(self, body, traced=False):
        """Runs `body` in the mounted volume.  In it, `run N [ARG...]` runs
        the program with its output in N.out, N.err and N.rc, `keep N`
        copies the volume's files to folder N, $SRC holds the sources,
        $EARLIER a database that a run may replace and $PROGRAM the
        program."""
        script = r"""
set -eu
cd "$ROOT"
{ %(make)s; } || exit 77
{ %(mount)s; } || exit 77
trap 'cd "$ROOT"; %(unmount)s' EXIT
cd mnt
run() {
  n=$1; shift
  rc=0; ${RUNNER:-} $EMULATOR_WORDS "$PROGRAM" "$@" >"$OUT/$n.out" 2>"$OUT/$n.err" || rc=$?
  echo $rc >"$OUT/$n.rc"
}
keep() { mkdir "$OUT/$1"; cp -a . "$OUT/$1/"; }
%(body)s
""" % dict(self.recipe, body=body)
        earlier = os.path.join(self.root, "earlier")
        with open(earlier, "wb") as f:
            f.write(earlier_database())
        env = dict(self.traced_env if traced else os.environ, ROOT=self.root,
                   SRC=self.sources, OUT=self.out, PROGRAM=self.program,
                   EARLIER=earlier,
                   # Split by the shell: no word of an emulator's command
                   # holds a space.
                   EMULATOR_WORDS=" ".join(self.emulator))
        r = subprocess.run(["unshare", "-m", "bash", "-c", script], env=env,
                           capture_output=True, stdin=subprocess.DEVNULL,
                           timeout=600)
        if r.returncode == 77:
            self.test.skipTest("cannot make a %s volume here: %s" % (
                self.kind, r.stderr.decode(errors="replace").strip()))
        self.test.assertEqual(r.returncode, 0, r.stderr)

    def result(self, n):
        def read(suffix):
            with open(os.path.join(self.out, "%s.%s" % (n, suffix)), "rb") as f:
                return f.read()
        return int(read("rc")), read("out"), read("err")

    def read(self, n, name):
        with open(os.path.join(self.out, str(n), name), "rb") as f:
            return f.read()

    def entries(self, n):
        return set(os.listdir(os.path.join(self.out, str(n))))


def power_cut_moments(count):
    """A seed, from PDBWRAP_CUT_SEED or the clock, and `count` moments drawn
    from it, fractions of a run's time, then None for just after its end."""
    seed = int(os.environ.get("PDBWRAP_CUT_SEED", time.time_ns() % 10**6))
    chance = random.Random(seed)
    return seed, [round(chance.random(), 3) for _ in range(count)] + [None]


def power_cut_script(moments, args="", after=""):
    """A script for Volume.run: the program, given the shell words `args`
    and run under $RUNNER, once whole in a folder of the sources, as `run
    whole`, to time it; then, for each of `moments` (power_cut_moments())
    as cut K, once more in a fresh folder of them, frozen (SIGSTOP) at that
    fraction of the time or just after it ends.  The report written by then
    goes to K.read, and the power is cut there without the journal's last
    writes, as a power cut loses them (the shutdown ioctl, with no log
    flush, which ext4 takes as XFS does); the volume is mounted again and
    the folder kept as cutK, and `after` runs in it."""
    return r"""
mkdir box; cd box; cp "$SRC"/* .; sync
start=$(date +%%s%%N); run whole %(args)s; end=$(date +%%s%%N)
cd ..; rm -rf box
k=0
for moment in %(moments)s; do
  k=$((k + 1))
  mkdir box; cd box; cp "$SRC"/* .; sync
  ${RUNNER:-} $EMULATOR_WORDS "$PROGRAM" %(args)s >"$OUT/$k.out" 2>&1 &
  pid=$!
  if [ $moment = end ]; then
    wait $pid || true
  else
    sleep $(awk "BEGIN { print ($end - $start) * $moment / 1e9 }")
    kill -STOP $pid 2>/dev/null || true
  fi
  cp "$OUT/$k.out" "$OUT/$k.read"
  xfs_io -x -c shutdown .
  kill -KILL $pid 2>/dev/null || true
  kill -CONT $pid 2>/dev/null || true
  wait $pid || true
  cd "$ROOT"; umount mnt; mount -o loop img mnt; cd mnt/box
  keep cut$k
  %(after)s
  cd ..; rm -rf box
done
""" % dict(args=args, after=after or ":", moments=" ".join(
        "end" if m is None else str(m) for m in moments))


def check_power_cut(test, volume, k, moment, file_of, new, old):
    """After cut `k` of power_cut_script(): every file whose report line
    had been read (`file_of` maps each line to its file) holds its `new`
    bytes; every other file its `new` bytes or, where it had them, its
    `old` ones, whole, or it is absent when it had none; and at the end of
    the run every line had been read."""
    with open(os.path.join(volume.out, "%d.read" % k), "rb") as f:
        read = f.read().split(b"\n")[:-1]
    left = volume.entries("cut%d" % k)
    for line in read:
        name = file_of[line]
        test.assertTrue(
            name in left and volume.read("cut%d" % k, name) == new[name],
            "%s: told, %s after the cut" % (
                name, "not the new file" if name in left else "absent"))
    for name in sorted(new):
        if name not in left:
            test.assertNotIn(name, old, "an earlier file is gone")
            continue
        after = volume.read("cut%d" % k, name)
        test.assertTrue(after in (old.get(name), new[name]),
                        "%s: %d bytes, %d of them zero, neither file" % (
                            name, len(after), after.count(0)))
    if moment is None:
        test.assertEqual(len(read), len(file_of), "not every line was out")


def unwritable_outputs():
    """Yields (what, descriptor, reason): a standard output on which every
    write fails, and the reason the programs give for it.  A pipe whose
    reader has gone, and /dev/full where there is one."""
    outputs = [("a pipe whose reader has gone", "Broken pipe")]
    if os.path.exists("/dev/full"):
        outputs.append(("/dev/full", "No space left on device"))
    for what, reason in outputs:
        if what == "/dev/full":
            out = os.open(what, os.O_WRONLY)
        else:
            read_end, out = os.pipe()
            os.close(read_end)
        try:
            yield what, out, reason
        finally:
            os.close(out)


def open_files(pid):
    """The paths of the files that process `pid` holds open; none once it
    is gone."""
    fd_dir = "/proc/%d/fd" % pid
    try:
        return [os.readlink(os.path.join(fd_dir, fd))
                for fd in os.listdir(fd_dir)]
    except OSError:
        return []


def wait_until(test, condition, proc, what, seconds=30):
    """Waits for `condition`, failing `test` when `proc` ends first or
    `seconds` go by."""
    deadline = time.monotonic() + seconds
    while not condition():
        test.assertIsNone(proc.poll(), "ended before " + what)
        test.assertLess(time.monotonic(), deadline, "never saw " + what)
        time.sleep(0.001)


def short_alias(test, emulator, folder, name):
    """The 8.3 alias that the volume gives the entry `name` of `folder`, from
    the listing of cmd's "dir /x", which shows both names; skips `test`
    where the volume gives none."""
    r = subprocess.run(emulator + ["cmd", "/c", "dir", "/x"], cwd=folder,
                       capture_output=True, timeout=600,
                       stdin=subprocess.DEVNULL)
    found = re.search(rb" (\S+~\S+) +" + re.escape(name.encode()) + rb"\r?$",
                      r.stdout, re.MULTILINE)
    if not found:
        test.skipTest("this volume gives no 8.3 alias to " + name)
    return found.group(1).decode()


def bind_socket(test, folder, name):
    """Makes the Unix socket `name` in `folder`, bound from inside it, as a
    socket's path has a short limit; closed when `test` ends."""
    sock = socket.socket(socket.AF_UNIX)
    test.addCleanup(sock.close)
    cwd = os.getcwd()
    os.chdir(folder)
    try:
        sock.bind(name)
    finally:
        os.chdir(cwd)


# A process number above the most Linux hands out (PID_MAX_LIMIT), and no
# Windows one either (those are multiples of 4): the name of a run that
# has ended for certain.
ENDED_PID = 99999999


def kill_at_the_rename(test, command, cwd, env):
    """Runs `command` in `cwd`, holds it at its rename of the hidden
    temporary file over an earlier file (strace attaches to it while it
    copies a source large enough), and kills it there with SIGKILL.  Checks
    that the hidden file was locked meanwhile, as a run clearing leftovers
    must see, and returns its name once the run is gone."""
    import fcntl
    proc = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=env)
    test.addCleanup(lambda: proc.poll() is None and proc.kill())
    tracer = subprocess.Popen(
        ["strace", "-f", "-o", os.devnull, "-e",
         "inject=rename:delay_enter=60000000", "-p", str(proc.pid)],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE)
    test.addCleanup(lambda: tracer.poll() is None and tracer.kill())
    test.assertIn(b"attached", tracer.stderr.readline())

    def hidden():
        return [e for e in os.listdir(cwd) if e.startswith(".pdbwrap-")]

    wait_until(test, hidden, proc, "the hidden name was made", seconds=120)
    name = hidden()[0]
    # Held there for a minute: the file is still this live run's.
    time.sleep(0.5)
    fd = os.open(os.path.join(cwd, name), os.O_RDONLY)
    try:
        with test.assertRaises(BlockingIOError,
                               msg="a live run's file is unlocked"):
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    finally:
        os.close(fd)
    # Killed before strace lets go of it, so that it never makes the call;
    # strace itself would sit out the delay.
    proc.kill()
    tracer.kill()
    tracer.communicate(timeout=60)
    test.assertEqual(proc.wait(timeout=60), -signal.SIGKILL)
    test.assertIn(name, os.listdir(cwd))
    return name


class _RecordingResult(unittest.TextTestResult):
    """Keeps how each case ended, and why a skipped one was skipped; a skip
    inside a subTest marks that part alone."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.cases = {}
        self.skipped_parts = []

    def _note(self, test, outcome, reason=""):
        if self.cases.get(test.id(), ("",))[0] != "failed":
            self.cases[test.id()] = (outcome, reason)

    def addSuccess(self, test):
        super().addSuccess(test)
        self._note(test, "ran")

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._note(test, "failed")

    def addError(self, test, err):
        super().addError(test, err)
        self._note(test, "failed")

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self._note(test, "failed")

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        if isinstance(test, unittest.case._SubTest):
            self.skipped_parts.append((test.test_case.id(), reason))
        else:
            self._note(test, "skipped", reason)

    def stopTest(self, test):
        # A skipped part leaves a case that otherwise passed unreported.
        super().stopTest(test)
        if test.id() not in self.cases:
            self._note(test, "ran")

    def addExpectedFailure(self, test, err):
        super().addExpectedFailure(test, err)
        self._note(test, "ran")

    def addUnexpectedSuccess(self, test):
        super().addUnexpectedSuccess(test)
        self._note(test, "failed")


def console_text(command, cwd, env):
    """What `command` shows with a terminal as its console, standard error
    included, once it ends: Wine's console draws to the terminal in UTF-8,
    with escapes that only place the cursor and show or hide it."""
    import pty
    import select
    main, secondary = pty.openpty()
    try:
        proc = subprocess.Popen(command, cwd=cwd, env=env, stdin=secondary,
                                stdout=secondary, stderr=secondary)
        os.close(secondary)
        shown = b""
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            if select.select([main], [], [], 0.5)[0]:
                try:
                    data = os.read(main, 65536)
                except OSError:  # the console went away with the program
                    break
                if not data:
                    break
                shown += data
            elif proc.poll() is not None:
                break
        proc.wait(timeout=60)
    finally:
        os.close(main)
    shown = re.sub(rb"\x1b\[K\x1b\[1C", b" ", shown)
    shown = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown)
    return shown.replace(b"\r", b"").decode("utf-8", errors="replace")


def run_cases(suite, argv):
    """Runs this script's cases as unittest.main does, and records how each
    ended, for the summary at the end of the test run.  Under a Windows
    version that Wine was told to report, the suite is named after it."""
    if os.environ.get("PDBWRAP_WINE_VERSION"):
        suite += "_" + os.environ["PDBWRAP_WINE_VERSION"]
    program = unittest.main(
        argv=argv, exit=False,
        testRunner=unittest.TextTestRunner(resultclass=_RecordingResult,
                                           verbosity=2))
    result = program.result
    lines = [{"case": case, "outcome": outcome, "reason": reason}
             for case, (outcome, reason) in sorted(result.cases.items())]
    lines += [{"case": case, "outcome": "skipped in part", "reason": reason}
              for case, reason in result.skipped_parts]
    record_cases(suite, lines)
    sys.exit(0 if result.wasSuccessful() else 1)


def record_cases(suite, cases, file_name=None):
    """Writes how each of `suite`'s cases ended (dicts of case, outcome and
    reason) to FILE_NAME.jsonl, or SUITE.jsonl, in the folder that
    PDBWRAP_TEST_RESULTS names, where the build asks for it."""
    folder = os.environ.get("PDBWRAP_TEST_RESULTS")
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, (file_name or suite) + ".jsonl"),
              "w") as out:
        for case in cases:
            out.write(json.dumps(dict(case, suite=suite)) + "\n")
