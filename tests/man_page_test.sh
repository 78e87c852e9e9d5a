#!/bin/bash
# Renders the manual page as man(1) would and fails on any warning, on a
# line too wide for an 80-column terminal, on a missing section, and on a
# version that is not the project's.
#   man_page_test.sh PAGE VERSION PYTHON
set -uo pipefail
page=$1 version=$2 python=$3

if ! command -v groff >/dev/null; then
  echo "groff is not installed (Debian: groff-base)"
  exit 77
fi

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

if ! groff -man -Tutf8 -ww -z "$page" 2>"$scratch/groff.err"; then
  fail "groff exited with status $?"
fi
if [ -s "$scratch/groff.err" ]; then
  fail "groff -ww warned:"; cat "$scratch/groff.err"
fi

# man(1) adds its own preprocessing and checks; it is optional here.
if command -v man >/dev/null; then
  if ! MANWIDTH=80 MAN_KEEP_FORMATTING= man --warnings -l "$page" \
      >"$scratch/page.txt" 2>"$scratch/man.err"; then
    fail "man -l exited with status $?"
  fi
  if [ -s "$scratch/man.err" ]; then
    fail "man --warnings warned:"; cat "$scratch/man.err"
  fi
else
  echo "man is not installed; rendered with groff alone"
  # -P-cbou: plain characters, no overstrikes or escapes, so that no col(1)
  # is needed to clean the page.
  groff -man -Tutf8 -rLL=80n -P-cbou "$page" 2>/dev/null >"$scratch/page.txt"
fi

# Columns are characters, not bytes: groff's hyphen and quotes take three
# bytes each in UTF-8, and awk may count bytes.
wide=$("$python" -c '
import sys
for line in open(sys.argv[1], encoding="utf-8"):
    line = line.rstrip("\n")
    if len(line) > 80:
        print("  %d columns: %s" % (len(line), line))
' "$scratch/page.txt")
[ -z "$wide" ] || fail "lines wider than 80 columns:"$'\n'"$wide"

for section in NAME SYNOPSIS DESCRIPTION OUTPUT FILES "EXIT STATUS" LIMITS \
    EXAMPLES "REPORTING BUGS" "SEE ALSO"; do
  grep -qx "$section" "$scratch/page.txt" || fail "no section $section"
done

th=$(grep -m1 '^\.TH ' "$page")
case $th in
  *"\"pdbwrap $version\""*) ;;
  *) fail "the .TH line does not name pdbwrap $version: $th" ;;
esac

[ "$failed" = 0 ] && echo "the manual page renders cleanly"
exit "$failed"
