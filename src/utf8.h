// UTF-8 decoding and encoding, for the rules that work on characters.
#ifndef PDBWRAP_UTF8_H_
#define PDBWRAP_UTF8_H_

#include <string>

// The code point of the UTF-8 sequence at `*at`, moving past it, or -1 for
// a sequence that is malformed, overlong, a surrogate or past U+10FFFF.
long decode_utf8(const unsigned char** at, const unsigned char* end);

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF).
void encode_utf8(unsigned long cp, std::string* out);

#endif  // PDBWRAP_UTF8_H_
