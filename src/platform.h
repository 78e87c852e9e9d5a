// The few operating-system services the converter needs: a search of the
// working folder, a size probe, and the file operations that write one
// database safely.  One implementation file per platform.
#ifndef PDBWRAP_PLATFORM_H_
#define PDBWRAP_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using FileHandle = std::intptr_t;

// What the search tells of one entry of the working folder.
struct FindData {
  std::string name;
  // True for an entry that must never be opened as a source: a directory or,
  // on POSIX, a link to one, a FIFO, a socket or a device.
  bool directory = false;
};

struct Search;

// Begins a search of the working folder for `pattern` (a wildcard with no
// folder part) and fills `data` with the first match.  Returns false when
// there is none: `err` stays empty when the folder merely holds no match and
// names the reason when the folder could not be read.
bool find_first(const char* pattern, Search** search, FindData* data,
                std::string* err);
// Fills `data` with the next match.  Returns false at the end, with `err`
// set if the search failed rather than ran out.
bool find_next(Search* search, FindData* data, std::string* err);
void find_close(Search* search);

// The full size of the named file.  Fails for anything but a plain file.
bool query_file_size(const char* name, std::uint64_t* size, std::string* err);

// Opens an existing file for reading without barring others from it.
bool open_source(const char* name, FileHandle* file, std::string* err);

// Creates a new, empty file in the working folder with the mode a new file
// normally gets, under a name that no search pattern matches.  Until
// forget_temporary() is called, an interrupt of the program removes it.
bool create_temporary(FileHandle* file, std::string* name, std::string* err);
void forget_temporary();

// Reads up to `size` bytes; returns the count, 0 at the end, -1 on error.
std::int64_t read_file(FileHandle file, void* buffer, std::size_t size,
                       std::string* err);
bool write_file(FileHandle file, const void* data, std::size_t size,
                std::string* err);

// Moves up to `size` bytes from the position of `from` to that of `to`
// without passing them through the program.  Returns the count moved, 0 at
// the end of `from`, -1 on error, or kCopyUnsupported when these two files
// need a plain read and write copy instead.
constexpr std::int64_t kCopyUnsupported = -2;
std::int64_t copy_file_data(FileHandle from, FileHandle to, std::uint64_t size,
                            std::string* err);

bool close_file(FileHandle file, std::string* err);

// Identity of a file on this machine: device and inode, or volume serial
// number and file index.  Names cannot tell it where letter case is folded.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator<(const FileId& other) const {
    return volume != other.volume ? volume < other.volume
                                  : index < other.index;
  }
};
bool file_identity(FileHandle file, FileId* id, std::string* err);
// Identity of the entry `name` itself (a link is not followed).  Returns
// false with `err` empty when there is no such entry.
bool name_identity(const char* name, FileId* id, std::string* err);

enum class RenameResult { kDone, kTargetExists, kFailed };
// Renames `from` to `to` only if nothing is called `to` yet.  Where that
// cannot be asked for, reports kTargetExists so the caller checks first.
RenameResult rename_no_replace(const char* from, const char* to,
                               std::string* err);
// Renames `from` to `to`, replacing whatever entry `to` is.
bool rename_replace(const char* from, const char* to, std::string* err);
void remove_file(const char* name);

#endif  // PDBWRAP_PLATFORM_H_
