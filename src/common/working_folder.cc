/*
 * Locks the folder for the run, then clears what ended runs left in it. `folder_locked` links the
 * two steps: clearing before the lock is held does nothing.
 */
#include "common/working_folder.h"

#include <string>
#include <vector>

#include "common/console.h"
#include "platform/process.h"

namespace {

// The folder the waiting run names; the lock's callback takes no argument.
std::string waiting_folder;
// Unlocked, another run may be writing here: nothing can be told dead.
bool folder_locked = false;

void say_waiting() {
  write_diagnostic(waiting_folder + ": waiting for another run in this folder");
}

}  // namespace

FolderTaken take_working_folder(const std::string& shown) {
  // Set before locking, as say_waiting() reads it while the call below waits.
  waiting_folder = shown;
  std::string err;
  switch (lock_working_folder(say_waiting, &err)) {
    case FolderLock::kHeld:
      folder_locked = true;
      return FolderTaken::kTaken;
    // Counts as taken, but `folder_locked` stays false, so clear_working_folder() will remove
    // nothing.
    case FolderLock::kUnlocked:
      return FolderTaken::kTaken;
    case FolderLock::kBusy:
      warn(shown + ": another run has held this folder for " +
           std::to_string(kFolderWaitSeconds) + " s; nothing converted");
      return FolderTaken::kBusy;
    case FolderLock::kFailed:
      break;
  }
  warn(shown + ": " + err);
  return FolderTaken::kUntaken;
}

void clear_working_folder(bool (*spare)(const std::string& name)) {
  if (!folder_locked) return;
  std::vector<Leftover> leftovers;
  clear_leftovers(spare, &leftovers);
  for (const Leftover& leftover : leftovers) {
    // A removal is only told; a failed one goes through warn() and so makes the exit status 1.
    if (leftover.err.empty())
      write_diagnostic(leftover.name + ": removed, left by an ended run");
    else
      warn(leftover.name + ": left by an ended run; could not remove it: " +
           leftover.err);
  }
}
