/*
 * Checks that utf16_to_utf8 turns whole surrogate pairs into four bytes, refuses a half without
 * its partner, and appends to its output.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf16ToUtf8, SpellsEveryPairAndRefusesEveryHalfAlone) {
  struct Case {
    const char* what;
    std::u16string units;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"nothing", u"", true, ""},
      {"ASCII", u"song.xm", true, "song.xm"},
      {"two bytes", u"\u00e9mile", true, "\xC3\xA9mile"},
      {"three bytes", u"\u041c\u043e", true, "\xD0\x9C\xD0\xBE"},
      {"the last before the surrogates", u"\ud7ff", true, "\xED\x9F\xBF"},
      {"the first after them", u"\ue000", true, "\xEE\x80\x80"},
      {"a pair", u"\U0001F3B5.xm", true, "\xF0\x9F\x8E\xB5.xm"},
      {"the last pair", u"\U0010FFFF", true, "\xF4\x8F\xBF\xBF"},
      {"a first half alone", {u'a', char16_t(0xD800), u'b'}, false, ""},
      {"a first half last", {u'a', char16_t(0xDBFF)}, false, ""},
      {"a second half alone", {char16_t(0xDC00), u'b'}, false, ""},
      {"halves reversed", {char16_t(0xDC00), char16_t(0xD800)}, false, ""},
      {"two first halves", {char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)},
       false, ""},
  };
  for (const Case& c : cases) {
    // The text already there must survive. On a refusal nothing is added, not even the valid 'a'
    // that comes before a lone 0xD800.
    std::string out = "kept:";
    EXPECT_EQ(utf16_to_utf8(c.units.data(), c.units.size(), &out), c.ok)
        << c.what;
    EXPECT_EQ(out, "kept:" + c.text) << c.what;
  }
}

}  // namespace
