// The case rule of the volumes that take two spellings for one name.
#ifndef PDBWRAP_TEXT_FOLD_H_
#define PDBWRAP_TEXT_FOLD_H_

#include <string>

// `name` with every character of the Basic Multilingual Plane replaced by
// its simple uppercase mapping, as the up-case tables of exFAT and NTFS
// and Windows' comparison of FAT long names do, so that two names such a
// volume takes for one fold alike.  A name that is not valid UTF-8 has only
// its ASCII letters folded.
std::string fold_name(const std::string& name);

#endif  // PDBWRAP_TEXT_FOLD_H_
