// pdbunwrap: writes the records of Palm OS databases back out as the files
// they were made from.
#include <string>
#include <vector>

#include "common/console.h"
#include "platform/process.h"
#include "unwrap/options.h"
#include "unwrap/unwrap.h"

// Turns the command line into an exit status. The program's name is set before any diagnostic can
// be written, then the arguments are fetched, parsed and acted on. Help and version return without
// reaching run(), and a command line that cannot be fetched or parsed returns 2.
int main(int argc, char** argv) {
  set_program_name("pdbunwrap");
  std::vector<std::string> args;
  std::string err;
  if (!program_arguments(argc, argv, &args, &err)) {
    write_diagnostic("the command line: " + err);
    return 2;
  }
  unwrap::Options options;
  switch (unwrap::parse_options(args, slash_asks_for_help(), &options, &err)) {
    case unwrap::Command::kHelp:
      return report_alone(unwrap::kUsage);
    case unwrap::Command::kVersion:
      return report_alone("pdbunwrap " PDBWRAP_VERSION "\n");
    case unwrap::Command::kUsageError:
      write_diagnostic(err, "Try 'pdbunwrap --help' for more.");
      return 2;
    case unwrap::Command::kRun:
      break;
  }
  return unwrap::run(options);
}
