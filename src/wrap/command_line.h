// What pdbwrap's arguments ask for.  It takes no options: any argument is
// ignored, since scripts call it so, but for the few that ask for help or
// the version and must touch nothing.
#ifndef PDBWRAP_WRAP_COMMAND_LINE_H_
#define PDBWRAP_WRAP_COMMAND_LINE_H_

#include <string>
#include <vector>

enum class Request {
  kConvert,                   // no arguments
  kConvertIgnoringArguments,  // arguments that ask for nothing: say so
  kHelp,
  kVersion,
};

// Reads the arguments after the program's name: -h or --help anywhere asks
// for help, else --version for the version.  With `slash_help`, as Windows
// programs take it, "/?" asks for help too.
Request read_request(const std::vector<std::string>& args, bool slash_help);

extern const char kUsage[];
// The note, once, on standard error when arguments are ignored.
extern const char kArgumentsIgnored[];

#endif  // PDBWRAP_WRAP_COMMAND_LINE_H_
