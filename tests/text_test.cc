#include "text/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Printable, ShowsEveryByteOnOneLine) {
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "song.xm", "song.xm"},
      {"UTF-8 letters", "\xC5\x81\xC3\xB3" "d\xC5\xBA", "\xC5\x81\xC3\xB3" "d\xC5\xBA"},
      {"a line feed", "a\nb.xm", "a\\x0Ab.xm"},
      {"a carriage return", "a\rb", "a\\x0Db"},
      {"a clear screen", "\x1B[2J.xm", "\\x1B[2J.xm"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"DEL", "a\x7F", "a\\x7F"},
      {"U+0085", "a\xC2\x85" "b", "a\\u0085b"},
      {"U+009B", "\xC2\x9B" "2J", "\\u009B2J"},
      {"U+202E", "evil\xE2\x80\xAEgpj.xm", "evil\\u202Egpj.xm"},
      {"U+2066", "\xE2\x81\xA6x", "\\u2066x"},
      {"U+2069", "x\xE2\x81\xA9", "x\\u2069"},
      {"U+00A0 shows", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
      {"U+2029 shows", "a\xE2\x80\xA9", "a\xE2\x80\xA9"},
      // Bytes that are not UTF-8 are shown as bytes, whatever they are.
      {"a stray byte", "caf\xE9", "caf\\xE9"},
      {"a stray CSI", "\x9B" "2J", "\\x9B2J"},
      {"a cp932 letter", "\x83\x5C", "\\x83\\"},
      {"an overlong ESC", "\xC0\x9B", "\\xC0\\x9B"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"a broken-off sequence", "\xE2\x80" "a", "\\xE2\\x80a"},
      // A broken-off sequence does not hide the character after it.
      {"a lead before a control", "\xE2\xC2\x9B", "\\xE2\\u009B"},
      {"four bytes", "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printable(c.text), c.shown) << c.what;
    // What it shows is itself shown as it is.
    EXPECT_EQ(printable(c.shown), c.shown) << c.what;
  }
}

TEST(EscapeC1Bytes, LeavesNoByteFrom0x80To0x9F) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain", "plain"},
      // Inside a UTF-8 character too: U+00DB ends in 0x9B.
      {"x\xC3\x9B" "2J", "x\xC3\\x9B2J"},
      {"\x80\x9F", "\\x80\\x9F"},
      // The bytes around the range stay.
      {"\x7F\xA0\xC3\xA9", "\x7F\xA0\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_c1_bytes(c.text), c.shown);
    EXPECT_EQ(escape_c1_bytes(c.shown), c.shown);
  }
}

}  // namespace
