// What every POSIX file of the platform shares: the system's reason for an
// errno, and the identity and stamp that a stat gives.  For the platform
// files only.
#ifndef PDBWRAP_PLATFORM_POSIX_H_
#define PDBWRAP_PLATFORM_POSIX_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "core/file_id.h"
#include "core/record_store.h"
#include "platform/file.h"

std::string posix_error(int error_number);

// Whether a refused lock means that the volume takes none.
bool locks_unsupported(int error_number);

// The identity of the file that `st` tells of: none where the volume's
// inode numbers do not name its files.  The volume is asked through `fd`,
// or else through the path `name`.
FileId identity_of(const struct stat& st, int fd, const char* name);

void set_stamp(const struct stat& st, int fd, FileStamp* stamp);

// Opens `name` with `flags` if it is a plain file, filling `st`, and never
// opens anything else: the mere open of a device acts (a watchdog arms, a
// tape rewinds) and that of a FIFO may wait.  A link at the end is followed
// unless `flags` hold O_NOFOLLOW.  Returns the descriptor, or -1 with errno
// set, and 0 in errno for an entry that is no plain file.
int open_plain(const char* name, int flags, struct stat* st);

// One entry of the working folder, with the type the folder gave for it.
struct FolderEntry {
  std::string name;
  unsigned char type = 0;
};

// A walk through the working folder as the first walk or search read it,
// sorted by name: every later one of the process sees the same entries, so
// that a run of five patterns reads the folder once and sees it in one
// state.  (folder-posix.cc)
class FolderWalk {
 public:
  // Starts before the first entry.  False, with `err` set, while the
  // folder cannot be read.
  bool start(std::string* err);
  // Fills `entry` with the next entry; false after the last.
  bool next(FolderEntry* entry);

 private:
  const RecordStore* listing = nullptr;
  bool started = false;  // `at` holds an entry
  std::uint32_t at = 0;
  std::string name;  // the last entry's, which the next one starts from
};

// Removes the pending temporary file, then ends the process by the signal
// `sig`.  (output-posix.cc)
void remove_pending_and_die(int sig);

#endif  // PDBWRAP_PLATFORM_POSIX_H_
