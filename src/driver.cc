#include "driver.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "database/database.h"
#include "platform.h"

std::string output_name;

namespace {

bool run_failed = false;
// The first error met writing the report, if any.
int stdout_error = 0;

void note_stdout_error() {
  if (stdout_error == 0) stdout_error = errno != 0 ? errno : EIO;
}

void report(const char* text) {
  if (std::fputs(text, stdout) == EOF) note_stdout_error();
}

void flush_report() {
  if (std::fflush(stdout) != 0) note_stdout_error();
}

void warn(const std::string& message) {
  flush_report();  // keeps the diagnostic after its report line
  std::fputs("pdbwrap: ", stderr);
  std::fputs(message.c_str(), stderr);
  std::fputc('\n', stderr);
  run_failed = true;
}

bool accepted(const FindData& data) {
  return data.name[0] != '.' && !data.directory;
}

// The first match of a search prints its name and output name before the
// conversion; every match prints its name and the outcome after it.
void convert(const char* name, bool first_match) {
  std::string err;
  std::uint64_t size = 0;
  bool ok = query_file_size(name, &size, &err);
  if (!ok) err = std::string(name) + ": " + err;
  if (first_match) report(name);
  derive_output_name(name);
  if (first_match) report(output_name.c_str());
  if (ok && size > kMaxSourceSize) {
    err = std::string(name) + ": too large: " + std::to_string(size) +
          " bytes, the limit is " + std::to_string(kMaxSourceSize);
    ok = false;
  }
  if (ok) {
    set_database_name(name);
    ok = write_database(static_cast<std::uint32_t>(size), name,
                        output_name.c_str(), &err);
  }
  report(name);
  report(ok ? " - ok\n" : " - failed\n");
  if (!ok) warn(err);
}

}  // namespace

void derive_output_name(const char* name) {
  output_name = name;
  std::string::size_type dot = output_name.rfind('.');
  if (dot == std::string::npos)
    output_name = "pdb";
  else
    output_name.replace(dot + 1, std::string::npos, "pdb");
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
    std::fputs("pdbwrap: standard output: ", stderr);
    std::fputs(std::strerror(stdout_error), stderr);
    std::fputc('\n', stderr);
    run_failed = true;
  }
  return run_failed ? 1 : 0;
}
