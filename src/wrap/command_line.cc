/*
 * Sorts the argument list into one request by exact string comparison, and holds the help text and
 * the note that main() prints.
 */
#include "wrap/command_line.h"

// The patterns named here repeat the array in main(); change both together.
const char kUsage[] =
    "Usage: pdbwrap\n"
    "Wrap every plain file of the working folder named *.xm, *.xi, *.bmp,\n"
    "*.jpg or *.dat, byte for byte, into a Palm OS database (.pdb) beside\n"
    "it, replacing an older database of that name, and print one line per\n"
    "file.  Subfolders are not entered.  Other arguments are ignored.\n"
    "\n"
    "  -h, --help     print this help and exit (on Windows also /?)\n"
    "      --version  print the version and exit\n"
    "\n"
    "Exit status: 0 when every file was converted, 1 when one failed, the\n"
    "folder could not be read or this report could not be written.\n"
    "The manual: man pdbwrap (pdbwrap.txt beside pdbwrap.exe on Windows).\n";

const char kArgumentsIgnored[] =
    "arguments are ignored; converting the working folder";

Request read_request(const std::vector<std::string>& args, bool slash_help) {
  // Remembered rather than returned at once, since a later argument may still ask for help:
  // "--version -h" gives kHelp.
  bool version = false;
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help" || (slash_help && arg == "/?"))
      return Request::kHelp;
    if (arg == "--version") version = true;
  }
  if (version) return Request::kVersion;
  // main() passes unreadable arguments as one error text, which normally lands here as ignored, so
  // the conversion still runs.
  return args.empty() ? Request::kConvert
                      : Request::kConvertIgnoringArguments;
}
