#include "common/working_folder.h"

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

bool take_working_folder(const std::string& shown) {
  waiting_folder = shown;
  std::string err;
  if (!lock_working_folder(say_waiting, &folder_locked, &err)) {
    warn(shown + ": " + err);
    return false;
  }
  return true;
}

void clear_working_folder(bool (*spare)(const std::string& name)) {
  if (!folder_locked) return;
  std::vector<Leftover> leftovers;
  clear_leftovers(spare, &leftovers);
  for (const Leftover& leftover : leftovers) {
    if (leftover.err.empty())
      write_diagnostic(leftover.name + ": removed, left by an ended run");
    else
      warn(leftover.name + ": left by an ended run; could not remove it: " +
           leftover.err);
  }
}
