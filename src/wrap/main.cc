// pdbwrap: wraps the *.xm, *.xi, *.bmp, *.jpg and *.dat files of the working
// folder into Palm OS record databases beside them.
#include <string>
#include <vector>

#include "wrap/command_line.h"
#include "common/console.h"
#include "wrap/driver.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::string err;
  // Arguments that cannot be read ask for nothing either.
  if (!program_arguments(argc, argv, &args, &err)) args.assign(1, err);
  switch (read_request(args, slash_asks_for_help())) {
    case Request::kHelp:
      return report_alone(kUsage);
    case Request::kVersion:
      return report_alone("pdbwrap " PDBWRAP_VERSION "\n");
    case Request::kConvertIgnoringArguments:
      write_diagnostic(kArgumentsIgnored);
      break;
    case Request::kConvert:
      break;
  }
  const char* const patterns[] = {"*.xm", "*.xi", "*.bmp", "*.jpg", "*.dat"};
  if (start_run())
    for (const char* pattern : patterns) convert_matching(pattern);
  return finish_run();
}
