#include "wrap/summary.h"

#include <gtest/gtest.h>

TEST(ConsoleClosesAtExit, OnlyAWindowOfItsOwnWithNothingRedirected) {
  struct Case {
    ConsoleFacts facts;  // processes, window, input, output
    bool closes;
  };
  const Case cases[] = {
      {{1, true, true, true}, true},     // started from Explorer
      {{2, true, true, true}, false},    // a shell shares it
      {{0, false, false, false}, false}, // no console at all
      {{1, false, true, true}, false},   // no window: no one would press Enter
      {{1, true, false, true}, false},   // input redirected
      {{1, true, true, false}, false},   // output redirected
  };
  for (const Case& c : cases) {
    EXPECT_EQ(console_closes_at_exit(c.facts), c.closes)
        << c.facts.processes << c.facts.has_window << c.facts.input_is_console
        << c.facts.output_is_console;
  }
}

TEST(RunSummary, CountsOrSaysThereWasNothing) {
  struct Case {
    unsigned long converted, failed;
    bool run_failed;
    const char* line;
  };
  const Case cases[] = {
      {0, 0, false, "nothing to convert here"},
      // A search that failed says nothing of what the folder holds.
      {0, 0, true, "nothing converted"},
      {3, 1, true, "3 converted, 1 failed"},
      {1, 0, false, "1 converted, 0 failed"},
      {1, 0, true, "1 converted, 0 failed"},
      {0, 2, true, "0 converted, 2 failed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_summary(c.converted, c.failed, c.run_failed), c.line)
        << c.converted << " " << c.failed << " " << c.run_failed;
  }
}
