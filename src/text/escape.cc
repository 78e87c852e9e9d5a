/*
 * Turns what a terminal would act on into visible escapes, or tells whether a name holds any.
 * for_each_character() walks the text with decode_utf8() and hands each character or stray byte to
 * a callback; holds_control_character() and printable() both run on it, so they split text alike.
 * escape_c1_bytes() looks at single bytes instead, whatever character they belong to.
 */
#include "text/escape.h"

#include <cstdio>

#include "text/utf8.h"

bool is_control_character(unsigned long c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

namespace {

// Calls `each(code_point, first, size)` for every character of `text`, and
// with a code point of -1 for each byte that begins no UTF-8 character; a
// sequence broken off is one such byte, and its rest is read again.
template <typename Each>
void for_each_character(const std::string& text, Each each) {
  const unsigned char* start =
      reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = start + text.size();
  for (const unsigned char* at = start; at != end;) {
    const unsigned char* first = at;
    long cp = decode_utf8(&at, end);
    // A failed decode leaves `at` where it was, so without this step the loop would never end. E2
    // 82 41 gives two stray bytes, then "A".
    if (cp < 0) ++at;
    each(cp, static_cast<std::size_t>(first - start),
         static_cast<std::size_t>(at - first));
  }
}

}  // namespace

bool holds_control_character(const std::string& name) {
  bool found = false;
  for_each_character(name, [&](long cp, std::size_t, std::size_t) {
    if (cp >= 0 && is_control_character(static_cast<unsigned long>(cp)))
      found = true;
  });
  return found;
}

std::string printable(const std::string& text) {
  std::string out;
  for_each_character(text, [&](long cp, std::size_t first, std::size_t size) {
    char code[8];
    if (cp < 0) {
      std::snprintf(code, sizeof code, "\\x%02X",
                    static_cast<unsigned char>(text[first]));
    } else if (is_control_character(static_cast<unsigned long>(cp))) {
      std::snprintf(code, sizeof code, cp < 0x80 ? "\\x%02lX" : "\\u%04lX",
                    static_cast<unsigned long>(cp));
    } else {
      out.append(text, first, size);
      return;
    }
    out += code;
  });
  return out;
}

std::string escape_c1_bytes(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // C3 80 becomes C3 and the text \x80, while C3 A9 passes unchanged.
    if (byte < 0x80 || byte > 0x9F) {
      out += c;
      continue;
    }
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02X", byte);
    out += code;
  }
  return out;
}
