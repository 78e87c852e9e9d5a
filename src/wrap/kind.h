// The databases pdbwrap may replace: only those of the type and creator it
// writes (of_this_kind(), pdb/format.h), never another program's file that
// ends in .pdb too.
#ifndef PDBWRAP_WRAP_KIND_H_
#define PDBWRAP_WRAP_KIND_H_

#include <string>

// Why a database of `source_name` may not replace the entry `output_name`
// of another kind.
std::string kept_as_another_kind(const std::string& source_name,
                                 const std::string& output_name);
// Why the entry `name` must be kept, in the words that follow its name, if
// it is there and no database of this kind; else empty.
std::string another_kind(const std::string& name);

#endif  // PDBWRAP_WRAP_KIND_H_
