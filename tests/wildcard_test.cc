#include "text/wildcard.h"

#include <gtest/gtest.h>

TEST(WildcardMatch, MatchesCharactersIgnoringCase) {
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
      // "?" is one character, however many bytes spell it.
      {"?.pdb", "\xc3\xa9.pdb", true},            // é
      {"?.pdb", "\xe2\x82\xac.pdb", true},        // €
      {"?.pdb", "\xf0\x9f\x8e\xb5.pdb", true},    // a note, past the BMP
      {"??.pdb", "\xc3\xa9.pdb", false},
      {"a?c", "a\xe2\x82\xac" "c", true},
      {"*?\xc3\xa9", "x\xc3\xa9\xc3\xa9", true},
      // Case beyond ASCII, as the volumes fold it.
      {"\xc3\xa9*.pdb", "\xc3\x89T\xc3\x89.pdb", true},  // é* and ÉTÉ
      {"\xcf\x83*", "\xce\xa3\xce\xa9", true},          // σ* and ΣΩ
      {"\xd0\xb4\xd0\xb0", "\xd0\x94\xd0\x90", true},  // да and ДА
      {"stra\xc3\x9f" "e", "STRASSE", false},  // ß has no simple capital
      {"\xc3\xa9", "e", false},
      // A byte that begins no character is one character, and only itself.
      {"?.pdb", "\xe9.pdb", true},
      {"\xe9.pdb", "\xe9.pdb", true},
      {"\xe9.pdb", "\xc9.pdb", false},
      {"?.pdb", "\xc3.pdb", true},
      {"*", "\xff\xfe", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches)
        << c.pattern << " against " << c.name;
}
