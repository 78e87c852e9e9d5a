/*
 * Checks how read_request turns a whole argument list into a single Request, with help winning
 * over version and a near miss ending in kConvertIgnoringArguments.
 */
#include "wrap/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ReadRequest, HelpVersionOrConvert) {
  struct Case {
    std::vector<std::string> args;
    // Whether "/?" counts as asking for help: alone, it gives kHelp with true and
    // kConvertIgnoringArguments with false.
    bool slash_help;
    Request request;
  };
  const Case cases[] = {
      {{}, false, Request::kConvert},
      {{"--help"}, false, Request::kHelp},
      {{"-h"}, false, Request::kHelp},
      {{"song.xm", "-h"}, false, Request::kHelp},
      {{"--version"}, false, Request::kVersion},
      {{"--version", "--help"}, false, Request::kHelp},
      {{"/?"}, true, Request::kHelp},
      {{"--version", "/?"}, true, Request::kHelp},
      // Anything else asks for nothing, however near it comes.
      {{"/?"}, false, Request::kConvertIgnoringArguments},
      {{"--dry-run"}, true, Request::kConvertIgnoringArguments},
      {{"-hv"}, true, Request::kConvertIgnoringArguments},
      {{"--help=no"}, true, Request::kConvertIgnoringArguments},
      {{"--HELP", "/h", "-?"}, true, Request::kConvertIgnoringArguments},
      {{""}, false, Request::kConvertIgnoringArguments},
  };
  for (const Case& c : cases) {
    // An empty list has no first element, so the message says "(none)" instead of reading args[0].
    EXPECT_EQ(read_request(c.args, c.slash_help), c.request)
        << (c.args.empty() ? "(none)" : c.args[0]) << " slash " << c.slash_help;
  }
}
