// pdbunwrap: writes the records of Palm OS databases back out as the files
// they were made from.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform.h"
#include "unwrap/options.h"
#include "unwrap/unwrap.h"

namespace {

// Prints the help or the version; a failed write is an error like any
// other, named as the run names a failed report.
int print(const char* text) {
  errno = 0;
  if (std::fputs(text, stdout) != EOF && std::fflush(stdout) == 0) return 0;
  const std::string line = local_text(
      "pdbunwrap: standard output: " +
      standard_output_error(errno != 0 ? errno : EIO) + "\n");
  std::fputs(line.c_str(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::string err;
  if (!program_arguments(argc, argv, &args, &err)) {
    std::fputs(local_text("pdbunwrap: the command line: " + err + "\n").c_str(),
               stderr);
    return 2;
  }
  unwrap::Options options;
  switch (unwrap::parse_options(args, &options, &err)) {
    case unwrap::Command::kHelp:
      return print(unwrap::kUsage);
    case unwrap::Command::kVersion:
      return print("pdbunwrap " PDBWRAP_VERSION "\n");
    case unwrap::Command::kUsageError:
      std::fputs(local_text("pdbunwrap: " + err +
                            "\nTry 'pdbunwrap --help' for more.\n")
                     .c_str(),
                 stderr);
      return 2;
    case unwrap::Command::kRun:
      break;
  }
  return unwrap::run(options);
}
