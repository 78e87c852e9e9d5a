#!/usr/bin/env python3
"""Runs a test that is a single case, passing its output and status
through, and records how it ended for the summary at the end of the test
run: status 77 is a skip, and the last line it printed says why.

    record_case.py NAME COMMAND...
"""

import subprocess
import sys

from testlib import record_cases


def main(name, command):
    r = subprocess.run(command, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    sys.stdout.buffer.write(r.stdout)
    sys.stdout.flush()
    lines = r.stdout.decode(errors="replace").strip().splitlines()
    if r.returncode == 77:
        case = {"outcome": "skipped", "reason": lines[-1] if lines else ""}
    else:
        case = {"outcome": "ran" if r.returncode == 0 else "failed",
                "reason": ""}
    record_cases("single tests", [dict(case, case=name)], file_name=name)
    return r.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
