#include "wrap/driver.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "common/console.h"
#include "common/working_folder.h"
#include "platform/code_page.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "platform/source.h"
#include "wrap/database.h"
#include "wrap/kind.h"
#include "wrap/summary.h"

std::string output_name;

namespace {

unsigned long converted = 0;
unsigned long failed = 0;
// The run's databases on their way to their names.  Only a database of
// this kind is replaced.
Batch batch(nullptr, true, another_kind);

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

// Prints a file's report line and keeps count.
void tell_outcome(const std::string& name, bool ok, const std::string& err) {
  report(name);
  report(ok ? " - ok" : " - failed");
  end_report_line();
  if (ok)
    ++converted;
  else
    ++failed;
  if (!ok) warn(err);
}

// The first match of a search prints its name and output name before the
// conversion; every match prints its name and the outcome after it, once
// its database is in place.  The name field spells the name locally; the
// report, the diagnostics and the file calls take it as the search gave it.
void convert(const char* name, bool first_match) {
  std::string local;
  std::string err;
  bool ok = local_name(name, &local, &err);
  std::uint64_t size = 0;
  if (ok) ok = query_file_size(name, &size, &err);
  if (!ok) err = std::string(name) + ": " + err;
  derive_output_name(name);
  if (first_match) {
    report(name);
    report(output_name);
  }
  if (ok && size > kMaxSourceSize) {
    err = std::string(name) + ": too large: " + std::to_string(size) +
          " bytes, the limit is " + std::to_string(kMaxSourceSize);
    ok = false;
  }
  Outcome told = [source = std::string(name)](Published result,
                                               const std::string& why) {
    tell_outcome(source, result == Published::kDone, why);
  };
  if (!ok) {
    batch.add_failure(err, std::move(told));
    return;
  }
  set_database_name(local.c_str());
  write_database(static_cast<std::uint32_t>(size), name, output_name.c_str(),
                 &batch, std::move(told));
}

}  // namespace

void derive_output_name(const char* name) { output_name = output_name_for(name); }

bool start_run() {
  set_up_process();
  // Unlocked, the run still goes on.
  if (take_working_folder(".") == FolderTaken::kBusy) return false;
  clear_working_folder(nullptr);
  return true;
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
  // The next search's first line starts before its conversion.
  batch.finish();
  if (!err.empty()) warn(std::string(pattern) + ": " + err);
  find_close(search);
}

int finish_run() {
  if (!console_closes_at_exit(console_facts())) return exit_status();
  const int status = exit_status();
  report(run_summary(converted, failed, status != 0));
  end_report_line();
  report(kPressEnter);
  flush_report();
  int c;
  do c = std::getchar(); while (c != '\n' && c != EOF);
  return status;
}
