// The command line of pdbunwrap.
#ifndef PDBWRAP_UNWRAP_OPTIONS_H_
#define PDBWRAP_UNWRAP_OPTIONS_H_

#include <string>
#include <vector>

namespace unwrap {

struct Options {
  bool list = false;      // -l: describe each database, write nothing
  bool force = false;     // -f: replace a file of the same name
  bool any_type = false;  // -t: not only DWAK/KERV databases
  bool to_stdout = false;  // -c: the one database's data to standard output
  bool has_directory = false;
  std::string directory;  // -C: where the files go
  std::vector<std::string> files;
};

enum class Command { kRun, kHelp, kVersion, kUsageError };

// Parses the arguments after the program's name; with `slash_help`, as
// Windows programs take it, "/?" asks for help too.  On kUsageError `err`
// says what is wrong.
Command parse_options(const std::vector<std::string>& args, bool slash_help,
                      Options* options, std::string* err);

extern const char kUsage[];

}  // namespace unwrap

#endif  // PDBWRAP_UNWRAP_OPTIONS_H_
