// pdbunwrap: writes the records of Palm OS databases back out as the files
// they were made from.
#include <cstdio>
#include <string>
#include <vector>

#include "platform.h"
#include "unwrap/options.h"
#include "unwrap/unwrap.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::string err;
  if (!program_arguments(argc, argv, &args, &err)) {
    std::fprintf(stderr, "pdbunwrap: the command line: %s\n", err.c_str());
    return 2;
  }
  unwrap::Options options;
  switch (unwrap::parse_options(args, &options, &err)) {
    case unwrap::Command::kHelp:
      std::fputs(unwrap::kUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case unwrap::Command::kVersion:
      std::fputs("pdbunwrap " PDBWRAP_VERSION "\n", stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case unwrap::Command::kUsageError:
      std::fprintf(stderr,
                   "pdbunwrap: %s\nTry 'pdbunwrap --help' for more.\n",
                   err.c_str());
      return 2;
    case unwrap::Command::kRun:
      break;
  }
  return unwrap::run(options);
}
