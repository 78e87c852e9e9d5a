#!/usr/bin/env python3
"""Runs a command (the end-to-end suite) in a Wine session of its own.

    wine_session.py --wine WINE [--windows-version VERSION] -- COMMAND...

Wine starts a server and a few helper processes with the first program it
runs, and those inherit that program's standard streams: a test that reads a
program's output through a pipe would then wait for the helpers to go away.
So the session is started here first with its streams on the null device,
and kept up until COMMAND ends.  The session gets a fresh prefix of its own
in a scratch folder, removed at the end, whatever WINEPREFIX says: two
sessions in one prefix share one wineserver, and the first to end takes it
down under the other.  With --windows-version (say winxp) Wine tells the
programs that Windows, and COMMAND finds it in PDBWRAP_WINE_VERSION.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

parser = argparse.ArgumentParser()
parser.add_argument("--wine", required=True)
parser.add_argument("--windows-version", default="",
                    help="the Windows that Wine reports, as winecfg names it")
parser.add_argument("command", nargs=argparse.REMAINDER)
args = parser.parse_args()
command = args.command[1:] if args.command[:1] == ["--"] else args.command
if not command:
    parser.error("no command given")

wine = shutil.which(args.wine)
if not wine:
    sys.exit("wine_session: %s not found" % args.wine)
wineserver = os.path.join(os.path.dirname(wine), "wineserver")
if not os.path.exists(wineserver):
    wineserver = shutil.which("wineserver") or sys.exit(
        "wine_session: wineserver not found")

env = dict(os.environ)
env.setdefault("WINEDEBUG", "-all")
# No Mono or Gecko: the prefix would offer to download them.  No display: a
# console program needs none, and nothing shall open a window.
env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
env.pop("DISPLAY", None)
env.pop("WAYLAND_DISPLAY", None)
# wineserver starts in the prefix, so it must exist before the first boot.
scratch = tempfile.mkdtemp(prefix="pdbwrap-wine-")
env["WINEPREFIX"] = scratch
quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
             stderr=subprocess.DEVNULL, env=env)

status = 1
try:
    # A persistent server, so that the helpers outlive every single test.
    subprocess.run([wineserver, "-p"], check=True, timeout=120, **quiet)
    # Lays out a new prefix, or just starts the helpers in an existing one.
    subprocess.run([wine, "wineboot", "-i"], check=True, timeout=600, **quiet)
    if args.windows_version:
        subprocess.run([wine, "reg", "add", "HKCU\\Software\\Wine", "/v",
                        "Version", "/d", args.windows_version, "/f"],
                       check=True, timeout=600, **quiet)
        env["PDBWRAP_WINE_VERSION"] = args.windows_version
    status = subprocess.run(command, env=env, stdin=subprocess.DEVNULL).returncode
except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
    print("wine_session: %s" % e, file=sys.stderr)
finally:
    try:
        subprocess.run([wineserver, "-k"], timeout=120, **quiet)
        subprocess.run([wineserver, "-w"], timeout=120, **quiet)
    except subprocess.TimeoutExpired as e:
        print("wine_session: %s" % e, file=sys.stderr)
        status = status or 1
    shutil.rmtree(scratch, ignore_errors=True)
sys.exit(status)
