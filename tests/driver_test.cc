/*
 * Checks that derive_output_name puts pdb after the last dot, or in place of a name without one,
 * and leaves the result in output_name.
 */
#include "wrap/driver.h"

#include <gtest/gtest.h>

TEST(DeriveOutputName, ReplacesWhatFollowsTheLastDot) {
  struct Case {
    const char* name;
    const char* output;
  } cases[] = {
      {"song.xm", "song.pdb"},   {"a.b.jpg", "a.b.pdb"},
      {"track.", "track.pdb"},   {"nodot", "pdb"},
      {"PHOTO.JPG", "PHOTO.pdb"}, {".hidden.xm", ".hidden.pdb"},
      {"100%.dat", "100%.pdb"},
  };
  for (const Case& c : cases) {
    derive_output_name(c.name);
    EXPECT_EQ(output_name, c.output) << c.name;
  }
}

// The last dot is the final character, so all 259 are kept and output_name holds 262.
TEST(DeriveOutputName, HoldsAMaximalNameAndThreeMore) {
  std::string name(258, 'n');
  name += '.';  // 259 characters, ending in a dot
  derive_output_name(name.c_str());
  EXPECT_EQ(output_name, name + "pdb");
}
