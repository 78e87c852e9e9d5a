#include "driver.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "database/database.h"
#include "platform.h"

std::string output_name;

namespace {

bool run_failed = false;
// The first error met writing the report, if any.
int stdout_error = 0;

// A reader that went away must not stop the conversion: the first failure
// is kept for the end of the run, later ones add nothing.
void note_stdout_error() {
  if (stdout_error == 0) stdout_error = errno != 0 ? errno : EIO;
}

void report(const char* text) {
  if (std::fputs(text, stdout) == EOF) note_stdout_error();
}

void flush_report() {
  if (std::fflush(stdout) != 0) note_stdout_error();
}

// One line on standard error, converted whole to the console's encoding:
// the names and the system's reasons in it are all UTF-8 until here.
void write_diagnostic(const std::string& message) {
  const std::string line = local_text("pdbwrap: " + message) + "\n";
  std::fputs(line.c_str(), stderr);
}

void warn(const std::string& message) {
  flush_report();  // keeps the diagnostic after its report line
  write_diagnostic(message);
  run_failed = true;
}

bool accepted(const FindData& data) {
  return data.name[0] != '.' && data.plain_file;
}

// The output name for a source name: everything after its last dot
// replaced by "pdb", or "pdb" alone when there is no dot.
std::string output_name_for(const std::string& name) {
  std::string::size_type dot = name.rfind('.');
  if (dot == std::string::npos) return "pdb";
  return name.substr(0, dot + 1) + "pdb";
}

// The first match of a search prints its name and output name before the
// conversion; every match prints its name and the outcome after it.  The
// report and the name field spell the name locally; the file calls take it
// as the search gave it.
void convert(const char* name, bool first_match) {
  std::string shown;
  std::string err;
  bool ok = local_name(name, &shown, &err);
  std::uint64_t size = 0;
  if (ok) ok = query_file_size(name, &size, &err);
  // Diagnostics name the file as the file calls do, like the writer's.
  if (!ok) err = std::string(name) + ": " + err;
  if (first_match) report(shown.c_str());
  derive_output_name(name);
  if (first_match) report(output_name_for(shown).c_str());
  if (ok && size > kMaxSourceSize) {
    err = std::string(name) + ": too large: " + std::to_string(size) +
          " bytes, the limit is " + std::to_string(kMaxSourceSize);
    ok = false;
  }
  if (ok) {
    set_database_name(shown.c_str());
    ok = write_database(static_cast<std::uint32_t>(size), name,
                        output_name.c_str(), &err);
  }
  report(shown.c_str());
  report(ok ? " - ok\n" : " - failed\n");
  if (!ok) warn(err);
}

}  // namespace

void derive_output_name(const char* name) { output_name = output_name_for(name); }

void start_run() {
  begin_run();
  std::string err;
  if (!lock_working_folder(&err)) warn(".: " + err);
}

void convert_matching(const char* pattern) {
  Search* search;
  FindData data;
  std::string err;
  if (!find_first(pattern, &search, &data, &err)) {
    if (!err.empty()) warn(std::string(pattern) + ": " + err);
    return;
  }
  bool first_match = true;
  do {
    if (accepted(data)) convert(data.name.c_str(), first_match);
    first_match = false;
  } while (find_next(search, &data, &err));
  if (!err.empty()) warn(std::string(pattern) + ": " + err);
  find_close(search);
}

int finish_run() {
  flush_report();
  if (stdout_error != 0) {
    write_diagnostic("standard output: " +
                     standard_output_error(stdout_error));
    run_failed = true;
  }
  return run_failed ? 1 : 0;
}
