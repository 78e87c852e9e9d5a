"""What the test scripts share: source bytes, and the environments that give
Wine its ANSI code pages."""

import os
import shutil
import subprocess
import tempfile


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
