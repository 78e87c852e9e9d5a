/*
 * Converts between UTF-8, code points and UTF-16, refusing malformed input instead of replacing
 * it. utf16_to_utf8() joins surrogate pairs and passes each code point to encode_utf8(), which
 * checks nothing itself; whole_utf8_length() steps through text with decode_utf8() to find where
 * it may be cut.
 */
#include "text/utf8.h"

#include <algorithm>
#include <cstring>

// The lead byte is read unchecked, so `*at` must not equal `end`. `*at` moves only on success.
long decode_utf8(const unsigned char** at, const unsigned char* end) {
  const unsigned char* p = *at;
  const unsigned lead = *p++;
  int more;
  long cp, least;
  if (lead < 0x80) {
    *at = p;
    return static_cast<long>(lead);
  } else if ((lead & 0xE0) == 0xC0) {
    more = 1, cp = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2, cp = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3, cp = lead & 0x07, least = 0x10000;
  } else {
    return -1;
  }
  for (; more > 0; --more, ++p) {
    if (p == end || (*p & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (*p & 0x3F);
  }
  // `least` refuses overlong forms: C0 80 decodes to 0, below 0x80. ED A0 80 gives 0xD800, a
  // surrogate, refused too.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return -1;
  *at = p;
  return cp;
}

void encode_utf8(unsigned long cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool utf16_to_utf8(const char16_t* units, std::size_t count,
                   std::string* out) {
  // Built aside, so that a failure leaves `out` as it was.
  std::string text;
  for (std::size_t k = 0; k < count; ++k) {
    unsigned long cp = units[k];
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a second half alone
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (k + 1 == count || units[k + 1] < 0xDC00 || units[k + 1] > 0xDFFF)
        return false;  // a first half alone
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; `++k` skips the second half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++k] - 0xDC00);
    }
    encode_utf8(cp, &text);
  }
  *out += text;
  return true;
}

std::size_t whole_utf8_length(const char* text, std::size_t limit) {
  const std::size_t length = std::strlen(text);
  const std::size_t cut = std::min(length, limit);
  const unsigned char* start = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = start + length;
  // A name that is not UTF-8 is cut as bytes; one that is, on the last
  // whole character.
  std::size_t whole = 0;
  for (const unsigned char* at = start; at != end;) {
    // The walk goes on past `cut`, so a bad byte anywhere in the text means a cut by bytes.
    if (decode_utf8(&at, end) < 0) return cut;
    const std::size_t done = static_cast<std::size_t>(at - start);
    // For 61 C3 A9 and a limit of 2, `done` is 1, then 3, so the result is 1.
    if (done <= cut) whole = done;
  }
  return whole;
}
