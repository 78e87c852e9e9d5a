#include "wildcard.h"

#include <gtest/gtest.h>

TEST(WildcardMatch, FollowsTheWindowsSearchRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.xm", "song.xm", true},
      {"*.xm", "SONG.XM", true},
      {"*.jpg", "PHOTO.Jpg", true},
      {"*.xm", ".xm", true},  // the driver, not the match, passes over dot files
      {"*.xm", "song.xml", false},
      {"*.xm", "songxm", false},
      {"*.xm", "song.xm.bak", false},
      {"*.xm", "a.xm.xm", true},
      {"*.dat", "dat", false},
      {"*.bmp", "x.bmp", true},
      {"*.bmp", "x.pdb", false},
      {"?.xi", "a.xi", true},
      {"?.xi", "ab.xi", false},
      {"*", "", true},
      {"*.xm", "caf\xc3\xa9.xm", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches)
        << c.pattern << " against " << c.name;
}
