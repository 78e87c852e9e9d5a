#include "common/console.h"

#include <cerrno>
#include <cstdio>

#include "platform/code_page.h"
#include "platform/process.h"
#include "text/escape.h"

namespace {

const char* program_name = "pdbwrap";
bool run_failed = false;
// The first error met writing the report, if any.
int stdout_error = 0;

// A reader that went away must not stop the run: the first failure is kept
// for the end, later ones add nothing.
void note_stdout_error() {
  if (stdout_error == 0) stdout_error = errno != 0 ? errno : EIO;
}

void write_report(const std::string& text) {
  if (!write_local_text(stdout, text)) note_stdout_error();
}

}  // namespace

void set_program_name(const char* name) { program_name = name; }

void report(const std::string& text) {
  write_report(printable(text));
}

void end_report_line() { write_report("\n"); }

void flush_report() {
  if (std::fflush(stdout) != 0) note_stdout_error();
}

void write_diagnostic(const std::string& message, const char* hint) {
  std::string lines =
      std::string(program_name) + ": " + printable(message) + "\n";
  if (hint != nullptr) lines += std::string(hint) + "\n";
  // Flushed at once: where both streams share a file, each diagnostic
  // follows its report line, which the C runtime would otherwise buffer
  // to the end of the run.
  write_local_text(stderr, lines);
  std::fflush(stderr);
}

void warn(const std::string& message) {
  flush_report();  // keeps the diagnostic after its report line
  write_diagnostic(message);
  run_failed = true;
}

int exit_status() {
  flush_report();
  if (stdout_error != 0) {
    write_diagnostic("standard output: " +
                     standard_output_error(stdout_error));
    run_failed = true;
  }
  return run_failed ? 1 : 0;
}

int report_alone(const char* text) {
  // A reader gone is told, not a signal that ends the process.
  set_up_process();
  write_report(text);
  return exit_status();
}
