// The hidden name an output has while it is written: ".pdbwrap-PID-N.tmp".
// A leading dot: the search passes over it, and no pattern ends so.
#ifndef PDBWRAP_CORE_TEMPORARY_NAME_H_
#define PDBWRAP_CORE_TEMPORARY_NAME_H_

#include <string>

std::string temporary_name(unsigned long pid, unsigned serial);

// Whether `name` is spelt exactly as temporary_name() spells one, and so
// may be what an ended run left; `*pid` is then the process named in it.
bool parse_temporary_name(const std::string& name, unsigned long* pid);

#endif  // PDBWRAP_CORE_TEMPORARY_NAME_H_
