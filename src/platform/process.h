// The process around a run: its start (signals, interrupts), its
// arguments, the console, the working folder's lock and the clearing of
// what ended runs left.  One implementation file per platform.
#ifndef PDBWRAP_PLATFORM_PROCESS_H_
#define PDBWRAP_PLATFORM_PROCESS_H_

#include <string>
#include <vector>

#include "platform/file.h"

// Sets up the process for a run: the handlers that remove a pending
// temporary file on an interrupt, SIGPIPE and SIGXFSZ ignored on POSIX, so
// that a failed write is reported instead of ending the run.
void set_up_process();

// The arguments after the program's name: on Windows read again from the
// wide command line and given as UTF-8, so that no name goes through the
// code page; on POSIX `argv` as it is.
bool program_arguments(int argc, char** argv, std::vector<std::string>* args,
                       std::string* err);

// Whether "/?" asks for help, as Windows programs take it: true on Windows
// only, where no file name holds a "?".
bool slash_asks_for_help();

// What the system tells of the program's console.
struct ConsoleFacts {
  unsigned long processes = 0;  // attached to the console; 0: no console
  bool has_window = false;      // a window shows it, which closes with it
  bool input_is_console = false;   // standard input reads that console
  bool output_is_console = false;  // standard output writes to it
};
// On POSIX no console: all zero.  For pdbwrap, which waits for Enter
// before a console window of its own closes with it.
ConsoleFacts console_facts();

// The reason a write to standard output failed, from the errno that the C
// library left.
std::string standard_output_error(int error_number);

// Standard output as a file for write_file() and copy_file_data(), and
// whether it is a terminal (a console on Windows).  On Windows the C
// library's stream is made binary, so that no byte becomes another.  For
// pdbunwrap -c.
bool standard_output_file(FileHandle* file, bool* terminal, std::string* err);

// How long a run waits for another one in its folder before it gives up:
// anyone who may read the folder can hold its lock.
constexpr int kFolderWaitSeconds = 60;

enum class FolderLock {
  kHeld,      // until the process ends
  kUnlocked,  // the folder takes no locks, or may not be read: run unlocked
  kBusy,      // another run held it for all of kFolderWaitSeconds
  kFailed,    // `err` tells why
};
// Makes runs in the working folder take turns: waits while another run
// holds the folder, calling `waiting` once when that has gone on for about
// a second, then holds it until the process ends.
FolderLock lock_working_folder(void (*waiting)(), std::string* err);

// A file that an ended run left in the working folder, and why it could not
// be removed (empty once it is).
struct Leftover {
  std::string name;
  std::string err;
};

// Removes what ended runs (a SIGKILL, a crash, a power cut) left in the
// working folder: each plain file named as temporary_name() names an
// output, unless a live run may hold it or `spare` (if given) names it.
// For a run that holds the folder's lock only, so that no run of this
// folder is writing meanwhile, and before it makes an output: one named
// after this process is then an ended run's that had the same number.
void clear_leftovers(bool (*spare)(const std::string& name),
                     std::vector<Leftover>* leftovers);

#endif  // PDBWRAP_PLATFORM_PROCESS_H_
