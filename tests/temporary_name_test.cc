/*
 * Checks that parse_temporary_name accepts what temporary_name writes and gives back its process
 * id, and that it refuses near misses. The serial has to be well formed, but the parser does not
 * return it.
 */
#include "core/temporary_name.h"

#include <gtest/gtest.h>

TEST(TemporaryName, ReadsBackWhatItWrites) {
  const struct {
    unsigned long pid;
    unsigned serial;
  } cases[] = {{1, 0}, {123, 4}, {4294967295UL, 4294967295U}};
  // The last case is the largest 32-bit value in both fields; the next one, 4294967296, is among
  // the refused names below.
  for (const auto& c : cases) {
    unsigned long pid = 0;
    EXPECT_TRUE(parse_temporary_name(temporary_name(c.pid, c.serial), &pid))
        << temporary_name(c.pid, c.serial);
    EXPECT_EQ(pid, c.pid);
  }
}

TEST(TemporaryName, RefusesEveryOtherShape) {
  // A run removes what it takes for a leftover: only the exact spelling.
  const char* const names[] = {
      ".pdbwrap-123-4.tmp.x",   ".pdbwrap-123-4.tmpx",  "x.pdbwrap-123-4.tmp",
      "pdbwrap-123-4.tmp",      ".PDBWRAP-123-4.TMP",   ".pdbwrap-123-4.TMP",
      ".pdbwrap-123.tmp",       ".pdbwrap--4.tmp",      ".pdbwrap-123-.tmp",
      ".pdbwrap-0123-4.tmp",    ".pdbwrap-123-04.tmp",  ".pdbwrap-0-4.tmp",
      ".pdbwrap-+123-4.tmp",    ".pdbwrap-123--4.tmp",  ".pdbwrap-12a-4.tmp",
      ".pdbwrap-123-4-5.tmp",   ".pdbwrap-4294967296-0.tmp",
      ".pdbwrap-1-4294967296.tmp", ".pdbwrap-123-4",     ".pdbwrap-",
      "",
  };
  for (const char* name : names) {
    unsigned long pid;
    EXPECT_FALSE(parse_temporary_name(name, &pid)) << name;
  }
  unsigned long pid;
  // The explicit length of 18 keeps the NUL and the x after it; without it the string would end as
  // a valid name.
  EXPECT_FALSE(parse_temporary_name(std::string(".pdbwrap-1-2.tmp\0x", 18),
                                    &pid));
}
