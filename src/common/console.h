// The console side of a run, the same for both programs: the report on
// standard output, and a diagnostic a line on standard error.  A failure is
// warned of and remembered, and the run goes on; a report that could not be
// written is told once, at the end.
//
// Text comes here UTF-8 (on POSIX, names as the system gives them) and goes
// out printable(), so that no name can split a line or send the terminal a
// command, and as write_local_text() spells it: on a Windows console as
// characters, to a file or a pipe in the code page.
#ifndef PDBWRAP_COMMON_CONSOLE_H_
#define PDBWRAP_COMMON_CONSOLE_H_

#include <string>

// Names the program at the head of every diagnostic: "pdbwrap" until set.
void set_program_name(const char* name);

// A piece of the current report line, and the end of that line.
void report(const std::string& text);
void end_report_line();
void flush_report();

// "PROGRAM: message" and a line feed on standard error, then `hint`, the
// program's own words, on a line of its own if it is given.
void write_diagnostic(const std::string& message, const char* hint = nullptr);

// The diagnostic of a failure, after the report so far; the run has failed.
void warn(const std::string& message);

// Flushes the report and returns the exit status: 1 if anything was warned
// of or the report could not be written (which is told here), 0 otherwise.
int exit_status();

// Prints `text`, the help or the version, as the whole report and returns
// the exit status: a failed write is an error like any other.  The
// program's own text, it may span lines and is written as it is.
int report_alone(const char* text);

#endif  // PDBWRAP_COMMON_CONSOLE_H_
