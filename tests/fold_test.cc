#include "text/fold.h"

#include <gtest/gtest.h>

TEST(FoldName, FoldsEveryLetterAsCaseFoldingVolumesDo) {
  struct Case {
    const char* name;
    const char* folded;
  } cases[] = {
      {"Song (Remix).xm", "SONG (REMIX).XM"},
      {"\xC3\x89mile.pdb", "\xC3\x89MILE.PDB"},            // Émile
      {"\xC3\xA9mile.pdb", "\xC3\x89MILE.PDB"},            // émile
      {"\xC3\xBF", "\xC5\xB8"},                          // ÿ: Ÿ, past Latin-1
      {"\xCE\xB1\xCE\xB2\xCE\xB3", "\xCE\x91\xCE\x92\xCE\x93"},  // αβγ
      {"\xCF\x83\xCF\x82", "\xCE\xA3\xCE\xA3"},              // σς: ΣΣ
      {"\xD0\xB4\xD0\xB0", "\xD0\x94\xD0\x90"},              // да
      {"\xC5\x82\xC3\xB3" "d\xC5\xBA", "\xC5\x81\xC3\x93" "D\xC5\xB9"},  // łódź
      {"\xD3\x82\xD1\x9F", "\xD3\x81\xD0\x8F"},              // ӂџ
      {"\xE1\xBA\xA1\xC4\xB1", "\xE1\xBA\xA0I"},             // ạı
      {"\xD5\xA1\xEF\xBD\x81", "\xD4\xB1\xEF\xBC\xA1"},    // Armenian ա, fullwidth a
      {"\xF0\x9F\x8E\xB5" "a", "\xF0\x9F\x8E\xB5" "A"},            // four bytes
      // Past the Basic Multilingual Plane no up-case table reaches:
      // Deseret small letter long i stays as it is.
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\xA8"},
      // What exFAT takes for one beyond Latin-1, Greek and Cyrillic.
      {"Ng\xC6\xB0\xE1\xBB\x9Di", "NG\xC6\xAF\xE1\xBB\x9CI"},       // Người
      {"\xE1\xBC\x80", "\xE1\xBC\x88"},  // polytonic Greek ἀ
      {"\xE2\x93\x90", "\xE2\x92\xB6"},  // circled ⓐ
      {"\xE2\x85\xB0", "\xE2\x85\xA0"},  // Roman numeral ⅰ
      {"\xE2\xB4\x80", "\xE1\x82\xA0"},  // Georgian ⴀ
      {"\xC6\x80\xC7\x9D", "\xC9\x83\xC6\x8E"},      // Latin Extended-B ƀǝ
      {"\xC9\x93\xE2\xB1\xA1", "\xC6\x81\xE2\xB1\xA0"},  // ɓ, Latin Extended-C ⱡ
      {"\xC7\x85", "\xC7\x84"},          // titlecase ǅ: Ǆ
      // Not UTF-8: the ASCII letters only, the other bytes as they are.
      {"\xE9mile", "\xE9MILE"},
      {"a\xC0\xAFz", "A\xC0\xAFZ"},                      // overlong "/"
      {"a\xED\xA0\x80z", "A\xED\xA0\x80Z"},                // a surrogate
      {"\xC3\xA9\xC3", "\xC3\xA9\xC3"},                    // cut short
      // No letters.
      {"123 _-.(~1)", "123 _-.(~1)"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fold_name(c.name), c.folded) << "\"" << c.name << "\"";
}
