// The console side of a run, the same for both programs: the report on
// standard output, and a diagnostic a line on standard error.  A failure is
// warned of and remembered, and the run goes on; a report that could not be
// written is told once, at the end.
#ifndef PDBWRAP_CONSOLE_H_
#define PDBWRAP_CONSOLE_H_

#include <string>

// Names the program at the head of every diagnostic: "pdbwrap" until set.
void set_program_name(const char* name);

void report(const char* text);
void flush_report();

// "PROGRAM: message" and a line feed on standard error, converted whole to
// the console's encoding: the names and the system's reasons in it are all
// UTF-8 until here.
void write_diagnostic(const std::string& message);

// The diagnostic of a failure, after the report so far; the run has failed.
void warn(const std::string& message);

// Flushes the report and returns the exit status: 1 if anything was warned
// of or the report could not be written (which is told here), 0 otherwise.
int exit_status();

// Prints `text`, the help or the version, as the whole report and returns
// the exit status: a failed write is an error like any other.
int report_alone(const char* text);

#endif  // PDBWRAP_CONSOLE_H_
