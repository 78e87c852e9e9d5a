// The start of a run that writes into the working folder, the same for
// both programs.
#ifndef PDBWRAP_COMMON_WORKING_FOLDER_H_
#define PDBWRAP_COMMON_WORKING_FOLDER_H_

#include <string>

// Takes the working folder's lock, saying once, after about a second, that
// the run waits for another one.  `shown` names the folder in diagnostics.
// False, after a warning, when the lock cannot be had.
bool take_working_folder(const std::string& shown);

// Then removes what ended runs left there, a diagnostic line for each file,
// but none that `spare` (if given) names: a file the run reads.  Nothing
// where take_working_folder() could not lock the folder.
void clear_working_folder(bool (*spare)(const std::string& name));

#endif  // PDBWRAP_COMMON_WORKING_FOLDER_H_
