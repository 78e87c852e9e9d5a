#ifndef PDBWRAP_WILDCARD_H_
#define PDBWRAP_WILDCARD_H_

// Matches `name` against a pattern of "*" (any run of characters) and "?"
// (any one character), ignoring the case of ASCII letters as the Windows
// file search does.
bool wildcard_match(const char* pattern, const char* name);

#endif  // PDBWRAP_WILDCARD_H_
