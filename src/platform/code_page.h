// Names and messages in the local encoding: the ANSI code page on Windows,
// the bytes themselves on POSIX.  Inside the program names are the
// system's bytes on POSIX and UTF-8 on Windows.
#ifndef PDBWRAP_PLATFORM_CODE_PAGE_H_
#define PDBWRAP_PLATFORM_CODE_PAGE_H_

#include <cstddef>
#include <cstdio>
#include <string>

// The name as pdbwrap's report and the database's name field spell it: on
// Windows in the ANSI code page, failing (with `local` still holding a
// printable stand-in) when a character has no exact form there; on POSIX
// the name itself.
bool local_name(const char* name, std::string* local, std::string* err);

// A message, UTF-8 inside the program on Windows, as it is written to a
// file or a pipe: on Windows in the ANSI code page, each character with no
// exact form there written as \uNNNN (\UNNNNNNNN beyond U+FFFF), so that
// no two names read alike; on POSIX the text itself, but where the
// locale's character set is not UTF-8, each byte from 0x80 to 0x9F as
// \xNN, since an 8-bit terminal takes it for a control.
std::string local_text(const std::string& text);

// Writes `text`, a message as local_text() takes it, to `stream`, standard
// output or standard error.  A Windows console is given the characters
// themselves, through its own wide call, so that neither code page changes
// them; a file or a pipe gets local_text(), a line end as CR LF.  False,
// with errno set, when the write fails.
bool write_local_text(std::FILE* stream, const std::string& text);

// The length of the longest start of `text`, at most `limit` bytes, that
// ends on a whole character of the local encoding (the ANSI code page on
// Windows; UTF-8 on POSIX when `text` is valid UTF-8, else bytes): how
// pdbwrap cuts a name to fit the name field.
std::size_t whole_character_length(const char* text, std::size_t limit);

// A database's name field, stored in the local encoding (the ANSI code page
// on Windows), as a name for the file calls.  Fails when the bytes do not
// convert exactly and back.  For pdbunwrap.
bool name_from_local(const std::string& stored, std::string* name,
                     std::string* err);

// Whether names must also pass Windows' rules (no device names, nothing
// Windows trims): true on Windows only.  For pdbunwrap.
bool windows_name_rules();

#endif  // PDBWRAP_PLATFORM_CODE_PAGE_H_
