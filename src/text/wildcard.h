#ifndef PDBWRAP_TEXT_WILDCARD_H_
#define PDBWRAP_TEXT_WILDCARD_H_

// Matches `name` against a pattern of "*" (any run of characters) and "?"
// (any one character), character by character in UTF-8, ignoring case as
// fold_name() does.  In a name that is not valid UTF-8 each byte that
// begins no character is one character of its own.
bool wildcard_match(const char* pattern, const char* name);

#endif  // PDBWRAP_TEXT_WILDCARD_H_
