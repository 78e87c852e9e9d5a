// The working folder and the paths around it: the search, the identity and
// stored name of an entry, paths and the change of folder.  One
// implementation file per platform.
#ifndef PDBWRAP_PLATFORM_FOLDER_H_
#define PDBWRAP_PLATFORM_FOLDER_H_

#include <string>
#include <vector>

#include "core/file_id.h"

// What the search tells of one entry of the working folder.
struct FindData {
  std::string name;
  // False for an entry that must never be opened as a source: a directory
  // or, on POSIX, a link to one, a FIFO, a socket or a device.
  bool plain_file = true;
};

struct Search;

// Begins a search of the working folder for `pattern` (a wildcard with no
// folder part, matched against each entry's long name) and fills `data`
// with the first match.  Returns false when there is none: `err` stays
// empty when the folder merely holds no match and names the reason when
// the folder could not be read.  On POSIX the folder is read once, by the
// first search that succeeds in reading it; the later searches of the
// process see it as it was then.
bool find_first(const char* pattern, Search** search, FindData* data,
                std::string* err);
// Fills `data` with the next match.  Returns false at the end, with `err`
// set if the search failed rather than ran out.
bool find_next(Search* search, FindData* data, std::string* err);
void find_close(Search* search);

// Identity of the entry `name` itself (a link is not followed).  Returns
// false with `err` empty when there is no such entry.
bool name_identity(const char* name, FileId* id, std::string* err);

// The name under which the folder stores the entry `name`: on Windows its
// long name, also when `name` is its 8.3 alias, false with `err` empty when
// there is no such entry; on POSIX `name` itself, unlooked at.
bool stored_name(const char* name, std::string* stored, std::string* err);

// For pdbunwrap, which takes paths on its command line and may write into
// another folder.

// Adds to `files` what the FILE argument `arg` names: on Windows, where no
// shell expands them, the plain files matching a "*" or "?" in its last
// part (by their long names, sorted), or `arg` itself when nothing
// matches; on POSIX `arg` as it is.
bool expand_file_argument(const std::string& arg,
                          std::vector<std::string>* files, std::string* err);

// `name` as a path that means the same file after the working folder
// changes.
bool absolute_path(const char* name, std::string* path, std::string* err);

// Makes `folder` the working folder, also for the calls that keep its path.
bool change_folder(const char* folder, std::string* err);

// Identity of the file at `path` (any path): of the entry itself when
// `follow` is false, of what a link there leads to when true.  Returns
// false with `err` empty when nothing is there.
bool path_identity(const char* path, bool follow, FileId* id,
                   std::string* err);

// `path` in full, without "." or ".." parts, so that two spellings of one
// file compare equal where the volume gives no identity.  On POSIX the
// links of the folder part are resolved, and also those of the last part
// when `follow`; on Windows the path is only made whole, as the system
// itself reads it.
bool canonical_path(const char* path, bool follow, std::string* full,
                    std::string* err);

// Where the symbolic link at `path` leads, as it holds it, a relative one
// taken from the link's folder; false, with `err` empty, when `path` is no
// link or nothing is there.  On Windows, which takes no link apart, false.
bool link_target(const char* path, std::string* target, std::string* err);

#endif  // PDBWRAP_PLATFORM_FOLDER_H_
