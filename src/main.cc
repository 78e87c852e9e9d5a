// pdbwrap: wraps the *.xm, *.xi, *.bmp, *.jpg and *.dat files of the working
// folder into Palm OS record databases beside them.
#include "console.h"
#include "driver.h"

int main() {
  // Arguments are ignored: a run is always one pass over the folder.
  const char* const patterns[] = {"*.xm", "*.xi", "*.bmp", "*.jpg", "*.dat"};
  start_run();
  for (const char* pattern : patterns) convert_matching(pattern);
  return exit_status();
}
