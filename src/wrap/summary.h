// The end of a run in a console window of its own, as Explorer gives a
// console program started by a double-click: that window closes when the
// program ends, so the run says what it did and waits for Enter.
#ifndef PDBWRAP_WRAP_SUMMARY_H_
#define PDBWRAP_WRAP_SUMMARY_H_

#include <string>

#include "platform/process.h"

// Whether the console is the program's alone, shown in a window, and both
// standard input and standard output are that console: no shell shares it,
// someone can see it, and nothing is redirected.
bool console_closes_at_exit(const ConsoleFacts& facts);

// "3 converted, 1 failed", or when no file was tried "nothing to convert
// here", or "nothing converted" if the run failed all the same (a search or
// the folder's lock).
std::string run_summary(unsigned long converted, unsigned long failed,
                        bool run_failed);

extern const char kPressEnter[];

#endif  // PDBWRAP_WRAP_SUMMARY_H_
