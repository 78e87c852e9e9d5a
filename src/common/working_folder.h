// The start of a run that writes into the working folder, the same for
// both programs.
#ifndef PDBWRAP_COMMON_WORKING_FOLDER_H_
#define PDBWRAP_COMMON_WORKING_FOLDER_H_

#include <string>

enum class FolderTaken {
  kTaken,     // held, or run unlocked where the folder takes no locks
  kUntaken,   // the lock could not be had; warned of
  kBusy,      // another run held it too long; told, and nothing may be done
};
// Takes the working folder's lock, saying once, after about a second, that
// the run waits for another one, and giving up after a minute.  `shown`
// names the folder in diagnostics.
FolderTaken take_working_folder(const std::string& shown);

// Then removes what ended runs left there, a diagnostic line for each file,
// but none that `spare` (if given) names: a file the run reads.  Nothing
// where take_working_folder() could not lock the folder.
void clear_working_folder(bool (*spare)(const std::string& name));

#endif  // PDBWRAP_COMMON_WORKING_FOLDER_H_
