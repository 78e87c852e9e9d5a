// UTF-8 decoding and encoding, for the rules that work on characters.
#ifndef PDBWRAP_TEXT_UTF8_H_
#define PDBWRAP_TEXT_UTF8_H_

#include <cstddef>
#include <string>

// The code point of the UTF-8 sequence at `*at`, moving past it, or -1 for
// a sequence that is malformed, overlong, a surrogate or past U+10FFFF.
long decode_utf8(const unsigned char** at, const unsigned char* end);

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF).
void encode_utf8(unsigned long cp, std::string* out);

// Appends the UTF-8 form of the `count` UTF-16 units at `units`.  False,
// with `out` as it was, at a surrogate that is not half of a pair, which no
// UTF-8 spells.
bool utf16_to_utf8(const char16_t* units, std::size_t count, std::string* out);

// The length of the longest start of `text`, at most `limit` bytes, that
// ends on a whole character: `limit` or the whole length, as bytes, when
// `text` is not valid UTF-8.
std::size_t whole_utf8_length(const char* text, std::size_t limit);

#endif  // PDBWRAP_TEXT_UTF8_H_
