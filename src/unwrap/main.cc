// pdbunwrap: writes the records of Palm OS databases back out as the files
// they were made from.
#include <string>
#include <vector>

#include "console.h"
#include "platform.h"
#include "unwrap/options.h"
#include "unwrap/unwrap.h"

namespace {

// Prints the help or the version; a failed write is an error like any
// other, named as the run names a failed report.
int print(const char* text) {
  report(text);
  return exit_status();
}

}  // namespace

int main(int argc, char** argv) {
  set_program_name("pdbunwrap");
  std::vector<std::string> args;
  std::string err;
  if (!program_arguments(argc, argv, &args, &err)) {
    write_diagnostic("the command line: " + err);
    return 2;
  }
  unwrap::Options options;
  switch (unwrap::parse_options(args, &options, &err)) {
    case unwrap::Command::kHelp:
      return print(unwrap::kUsage);
    case unwrap::Command::kVersion:
      return print("pdbunwrap " PDBWRAP_VERSION "\n");
    case unwrap::Command::kUsageError:
      write_diagnostic(err + "\nTry 'pdbunwrap --help' for more.");
      return 2;
    case unwrap::Command::kRun:
      break;
  }
  return unwrap::run(options);
}
