// Text as both programs show it and as names must be: which characters a
// terminal acts on rather than shows, and how a message keeps them from
// splitting or rewriting its line.  Pure: no system call, no platform.
#ifndef PDBWRAP_TEXT_ESCAPE_H_
#define PDBWRAP_TEXT_ESCAPE_H_

#include <string>

// A character that a terminal acts on rather than shows: a C0 control,
// DEL, a C1 control (U+0080 to U+009F; U+009B begins a command), or a
// bidirectional override or isolate, which reorders what follows it.
bool is_control_character(unsigned long code_point);

// Whether `name` holds a control character: a byte below 0x20 or 0x7F
// anywhere, or a whole UTF-8 sequence of one of the others.  A byte of
// 0x80 to 0x9F that begins no such sequence is not taken for one: in a
// name that is not UTF-8 it is a character of some code page (cp1252's
// euro sign, a cp932 lead byte).
bool holds_control_character(const std::string& name);

// `text` as one line that shows every byte of it: each control character
// written as \xNN (below U+0080) or \uNNNN, and each byte that is not part
// of a UTF-8 character as \xNN, so that no terminal, whatever its
// encoding, acts on it.  Applied twice it changes nothing more.
std::string printable(const std::string& text);

// `text` with each byte from 0x80 to 0x9F written as \xNN, wherever it
// stands: for a terminal of an 8-bit character set, which takes such a
// byte for a C1 control (0x9B begins a command) even inside a UTF-8
// character.
std::string escape_c1_bytes(const std::string& text);

#endif  // PDBWRAP_TEXT_ESCAPE_H_
