/*
 * Turns an argument list into an Options and one Command, printing nothing itself. parse_options()
 * walks the arguments once, sending flags through a table, the folder through take_folder() and
 * the rest to the file list. A misspelt or incomplete option ends the walk at once. Rules on how
 * options combine are checked only after the walk, so the order of the arguments does not matter
 * to them.
 */
#include "unwrap/options.h"

namespace unwrap {

const char kUsage[] =
    "Usage: pdbunwrap [OPTION]... FILE...\n"
    "Write the records of each Palm OS database FILE, joined in order, to a\n"
    "file named by the database's name field.\n"
    "\n"
    "  -c, --stdout         write the data of the one database FILE to\n"
    "                       standard output (never a terminal), no file\n"
    "  -C, --directory=DIR  write the files in DIR, not the current folder\n"
    "  -f, --force          replace a file of the same name\n"
    "  -l, --list           print each database's name, type, creator,\n"
    "                       record count and data size; write nothing\n"
    "  -t, --any-type       take databases of any type and creator, not\n"
    "                       only DWAK/KERV\n"
    "  -h, --help           print this help and exit (on Windows also /?)\n"
    "      --version        print the version and exit\n"
    "\n"
    "Exit status: 0 when every database was unwrapped, 1 when one failed,\n"
    "2 for a usage error.\n";

namespace {

Command usage_error(std::string* err, const std::string& what) {
  *err = what;
  return Command::kUsageError;
}

// Takes the folder of -C or --directory: `joined` to the option when
// `has_joined`, else the next argument.  False when there is none.
bool take_folder(const std::vector<std::string>& args, std::size_t* i,
                 bool has_joined, const std::string& joined,
                 Options* options) {
  if (has_joined) {
    options->directory = joined;
  } else if (*i + 1 < args.size()) {
    // Moves the caller's index too, so that its loop does not take the folder for a file next. The
    // argument is used whatever it looks like: -C -l names a folder "-l".
    options->directory = args[++*i];
  } else {
    return false;
  }
  options->has_directory = true;
  return true;
}

// An option that sets a flag: its long name, and its letter (none for
// --version).
struct FlagOption {
  const char* name;
  char letter;
  bool* flag;
};

// The flag that the long name `name` or the letter `letter` sets, or null.
template <std::size_t N>
bool* flag_for(const FlagOption (&options)[N], const std::string& name,
               char letter) {
  // A long lookup passes '\0' as the letter and a short one an empty name. Without the test for
  // '\0', any unknown long name would match --version, whose letter is '\0' as well.
  for (const FlagOption& option : options)
    if (name == option.name || (letter != '\0' && letter == option.letter))
      return option.flag;
  return nullptr;
}

}  // namespace

Command parse_options(const std::vector<std::string>& args, bool slash_help,
                      Options* options, std::string* err) {
  *options = Options();
  bool help = false;
  bool version = false;
  bool options_ended = false;
  // The entries point into `*options` and the two locals, so setting a flag through the table
  // fills the result directly.
  const FlagOption flags[] = {
      {"--list", 'l', &options->list},
      {"--force", 'f', &options->force},
      {"--any-type", 't', &options->any_type},
      {"--stdout", 'c', &options->to_stdout},
      {"--help", 'h', &help},
      {"--version", '\0', &version},
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_ended && slash_help && arg == "/?") {
      help = true;
      continue;
    }
    // A lone "-" is a file name, as with most tools.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      options->files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg.compare(0, 2, "--") == 0) {
      // Without a "=", substr() up to npos gives the whole argument as the name. "--directory="
      // has a value, an empty one, which is refused after the loop.
      const std::string::size_type equals = arg.find('=');
      const std::string name = arg.substr(0, equals);
      const bool has_value = equals != std::string::npos;
      if (name == "--directory") {
        if (!take_folder(args, &i, has_value,
                         has_value ? arg.substr(equals + 1) : "", options))
          return usage_error(err, "option '--directory' needs a folder");
        continue;
      }
      bool* flag = flag_for(flags, name, '\0');
      if (!flag) return usage_error(err, "unknown option '" + name + "'");
      if (has_value)
        return usage_error(err, "option '" + name + "' takes no value");
      *flag = true;
      continue;
    }
    // Short options, which may be grouped: -lf, -C DIR, -CDIR.
    for (std::size_t j = 1; j < arg.size(); ++j) {
      const char c = arg[j];
      if (c == 'C') {
        // In -lCout, "l" sets its flag, then "C" at index 2 takes "out" from index 3 on. In -lC
        // nothing follows, so the next argument is the folder.
        const bool joined = j + 1 < arg.size();
        if (!take_folder(args, &i, joined, joined ? arg.substr(j + 1) : "",
                         options))
          return usage_error(err, "option '-C' needs a folder");
        // The rest of the argument was the folder's name, not more letters.
        break;
      }
      bool* flag = flag_for(flags, "", c);
      if (!flag)
        return usage_error(err, std::string("unknown option '-") + c + "'");
      *flag = true;
    }
  }
  // Help comes before version and before the checks below, so --help works with no FILE, but not
  // after an unknown option.
  if (help) return Command::kHelp;
  if (version) return Command::kVersion;
  if (options->has_directory && options->directory.empty())
    return usage_error(err, "the folder given to -C is empty");
  if (options->files.empty()) return usage_error(err, "no database named");
  if (options->to_stdout && options->list)
    return usage_error(err, "options '-c' and '-l' exclude each other");
  // The data of two databases joined would be neither file.
  if (options->to_stdout && options->files.size() > 1)
    return usage_error(err, "option '-c' takes one database");
  return Command::kRun;
}

}  // namespace unwrap
