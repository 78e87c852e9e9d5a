"""What the test scripts share: database images laid out field by field,
source bytes, the environments that give Wine its ANSI code pages, and
waiting on a program that runs."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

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


def pattern_bytes(size, seed=0):
    """Bytes that differ record to record, so a shifted copy shows."""
    block = bytes((i * 7 + seed) % 251 for i in range(251))
    return (block * (size // 251 + 1))[:size]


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
