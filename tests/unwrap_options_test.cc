/*
 * Runs unwrap::parse_options over tables of argument lists and checks the Command it returns, with
 * the Options or the error text it fills in. The lists hold no program name. Each case starts with
 * fresh Options and an empty error, so nothing carries over from one to the next.
 */
#include "unwrap/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using unwrap::Command;

// Covers the command lines that lead to a run, with letters bundled, long names, and the folder
// given attached or apart. In "-fCout" the f is a flag and C takes the rest, "out", as its folder.
// After a bare "-C" the next argument is the folder even if it looks like an option, as "-l" does
// here.
TEST(UnwrapOptions, Parses) {
  struct Case {
    std::vector<std::string> args;
    bool list, force, any_type, to_stdout;
    const char* directory;  // nullptr: no -C
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {{"a.pdb"}, false, false, false, false, nullptr, {"a.pdb"}},
      {{"-l", "a.pdb", "b.pdb"}, true, false, false, false, nullptr, {"a.pdb", "b.pdb"}},
      {{"-lft", "a.pdb"}, true, true, true, false, nullptr, {"a.pdb"}},
      {{"--list", "--force", "--any-type", "a"}, true, true, true, false, nullptr, {"a"}},
      {{"-C", "out", "a"}, false, false, false, false, "out", {"a"}},
      {{"-Cout", "a"}, false, false, false, false, "out", {"a"}},
      {{"-fCout", "a"}, false, true, false, false, "out", {"a"}},
      {{"--directory=out", "a"}, false, false, false, false, "out", {"a"}},
      {{"--directory", "out", "a"}, false, false, false, false, "out", {"a"}},
      // Options may follow the files; "--" ends them; "-" is a file.
      {{"a", "-f"}, false, true, false, false, nullptr, {"a"}},
      {{"--", "-f", "--list"}, false, false, false, false, nullptr, {"-f", "--list"}},
      {{"-", "-C", "-l"}, false, false, false, false, "-l", {"-"}},
      {{"-c", "a"}, false, false, false, true, nullptr, {"a"}},
      {{"--stdout", "-t", "a"}, false, false, true, true, nullptr, {"a"}},
      {{"-ftc", "a"}, false, true, true, true, nullptr, {"a"}},
  };
  for (const Case& c : cases) {
    unwrap::Options options;
    std::string err;
    // Stops the whole test at the first list that does not parse, since the fields compared below
    // would mean nothing then.
    ASSERT_EQ(unwrap::parse_options(c.args, false, &options, &err), Command::kRun)
        << c.args[0] << ": " << err;
    EXPECT_EQ(options.list, c.list) << c.args[0];
    EXPECT_EQ(options.force, c.force) << c.args[0];
    EXPECT_EQ(options.any_type, c.any_type) << c.args[0];
    EXPECT_EQ(options.to_stdout, c.to_stdout) << c.args[0];
    EXPECT_EQ(options.has_directory, c.directory != nullptr) << c.args[0];
    // Skipped for nullptr, because comparing a std::string with a null pointer is undefined.
    if (c.directory) {
      EXPECT_EQ(options.directory, c.directory);
    }
    EXPECT_EQ(options.files, c.files) << c.args[0];
  }
}

// Help is found inside a bundle such as "-lh" and wins over a version request that comes before
// it.
TEST(UnwrapOptions, HelpAndVersionNeedNoFile) {
  const std::pair<std::vector<std::string>, Command> cases[] = {
      {{"-h"}, Command::kHelp},
      {{"--help"}, Command::kHelp},
      {{"a.pdb", "-lh"}, Command::kHelp},
      {{"--version"}, Command::kVersion},
      {{"--version", "--help"}, Command::kHelp},
  };
  for (const auto& c : cases) {
    unwrap::Options options;
    std::string err;
    EXPECT_EQ(unwrap::parse_options(c.first, false, &options, &err), c.second)
        << c.first[0];
  }
}

// The second argument of parse_options decides whether "/?" asks for help or names a file; after
// "--" it is a file either way.
TEST(UnwrapOptions, SlashQuestionMarkIsHelpOnlyWhereAsked) {
  struct Case {
    std::vector<std::string> args;
    bool slash_help;
    Command command;
  };
  const Case cases[] = {
      {{"/?"}, true, Command::kHelp},
      {{"a.pdb", "/?"}, true, Command::kHelp},
      {{"/?"}, false, Command::kRun},  // a path on POSIX
      {{"--", "/?"}, true, Command::kRun},
  };
  for (const Case& c : cases) {
    unwrap::Options options;
    std::string err;
    EXPECT_EQ(unwrap::parse_options(c.args, c.slash_help, &options, &err),
              c.command)
        << c.args.back() << " slash " << c.slash_help;
  }
}

// The texts are compared whole, so a changed wording must be changed here too. A bad letter in a
// bundle is named alone: "-lx" reports '-x'. Long names cannot be shortened, and some messages use
// the short spelling even when the long one was typed, as "--stdout" with two files reports '-c'.
// "--stdout=a" names no file either, but the unwanted value is what gets reported.
TEST(UnwrapOptions, UsageErrors) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, "no database named"},
      {{"-l"}, "no database named"},
      {{"-x", "a"}, "unknown option '-x'"},
      {{"-lx", "a"}, "unknown option '-x'"},
      {{"--frobnicate", "a"}, "unknown option '--frobnicate'"},
      {{"--lis", "a"}, "unknown option '--lis'"},
      {{"--force=yes", "a"}, "option '--force' takes no value"},
      {{"a", "-C"}, "option '-C' needs a folder"},
      {{"a", "--directory"}, "option '--directory' needs a folder"},
      {{"-C", "", "a"}, "the folder given to -C is empty"},
      {{"--directory=", "a"}, "the folder given to -C is empty"},
      {{"-c", "a", "b"}, "option '-c' takes one database"},
      {{"a", "--stdout", "b"}, "option '-c' takes one database"},
      {{"-cl", "a"}, "options '-c' and '-l' exclude each other"},
      {{"--stdout=a"}, "option '--stdout' takes no value"},
  };
  for (const auto& c : cases) {
    unwrap::Options options;
    std::string err;
    EXPECT_EQ(unwrap::parse_options(c.first, false, &options, &err),
              Command::kUsageError)
        << c.second;
    EXPECT_EQ(err, c.second);
  }
}

}  // namespace
