#include "wrap/summary.h"

const char kPressEnter[] = "Press Enter to close this window.";

bool console_closes_at_exit(const ConsoleFacts& facts) {
  return facts.processes == 1 && facts.has_window &&
         facts.input_is_console && facts.output_is_console;
}

std::string run_summary(unsigned long converted, unsigned long failed,
                        bool run_failed) {
  // A folder that could not be searched may hold files all the same.
  if (converted == 0 && failed == 0)
    return run_failed ? "nothing converted" : "nothing to convert here";
  return std::to_string(converted) + " converted, " + std::to_string(failed) +
         " failed";
}
