// The batch driver: one search of the working folder per pattern, and one
// database and one report line per plain file found.
#ifndef PDBWRAP_WRAP_DRIVER_H_
#define PDBWRAP_WRAP_DRIVER_H_

#include <string>

// The output name derived from the current source name.
extern std::string output_name;

// Sets `output_name` to `name` with everything after its last dot replaced
// by "pdb", or to "pdb" when the name holds no dot.
void derive_output_name(const char* name);

// Prepares the process and takes the working folder for this run, so that
// two runs there take turns.  False, after a diagnostic, when another run
// held the folder too long: then nothing may be converted.
bool start_run();

// Converts every plain file of the working folder that matches `pattern`
// and prints its report line.
void convert_matching(const char* pattern);

// Flushes the report and returns the exit status.  In a console window of
// its own, which closes when the program ends, first prints how many files
// were converted and failed and waits for Enter.
int finish_run();

#endif  // PDBWRAP_WRAP_DRIVER_H_
