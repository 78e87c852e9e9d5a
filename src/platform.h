// The few operating-system services the converter needs: a search of the
// working folder, a size probe, and the file operations that write one
// database safely.  One implementation file per platform.
//
// Names: on POSIX the bytes the system gives; on Windows UTF-8 inside the
// program, turned into UTF-16 at every call, so that no name is ever read
// back through a code page.
#ifndef PDBWRAP_PLATFORM_H_
#define PDBWRAP_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "file_id.h"

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using FileHandle = std::intptr_t;

// Sets up the process for a run: the handlers that remove a pending
// temporary file on an interrupt, SIGPIPE and SIGXFSZ ignored on POSIX, so
// that a failed write is reported instead of ending the run.
void begin_run();

// Makes runs in the working folder take turns: waits while another run
// holds the folder, calling `waiting` once when that has gone on for about
// a second, then holds it until the process ends.  Returns false with
// `err` set when the lock cannot be had for a reason other than the folder
// not supporting locks; then it returns true and runs unlocked, with
// `*locked` false.
bool lock_working_folder(void (*waiting)(), bool* locked, std::string* err);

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
// folder is writing meanwhile.
void clear_leftovers(bool (*spare)(const std::string& name),
                     std::vector<Leftover>* leftovers);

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

// The name as the report and the database's name field spell it: on
// Windows in the ANSI code page, failing (with `local` still holding a
// printable stand-in) when a character has no exact form there; on POSIX
// the name itself.
bool local_name(const char* name, std::string* local, std::string* err);

// A message, UTF-8 inside the program on Windows, as it is written to the
// console: on Windows in the ANSI code page, "?" for a character with no
// exact form there; on POSIX the text itself.
std::string local_text(const std::string& text);

// The length of the longest start of `text`, at most `limit` bytes, that
// ends on a whole character of the local encoding (the ANSI code page on
// Windows; UTF-8 on POSIX when `text` is valid UTF-8, else bytes).
std::size_t whole_character_length(const char* text, std::size_t limit);

// The full size of the named file.  Fails for anything but a plain disk
// file.  On POSIX the file stays open for the next open_source() of the
// same name, so that the file read is the file measured.
bool query_file_size(const char* name, std::uint64_t* size, std::string* err);

// What tells that an open file changed: its identity, size, and
// modification and change times.
struct FileStamp {
  FileId id;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // in the platform's own units
  std::int64_t changed = 0;
  bool operator==(const FileStamp& other) const {
    return id == other.id && size == other.size &&
           modified == other.modified && changed == other.changed;
  }
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};
bool file_stamp(FileHandle file, FileStamp* stamp, std::string* err);

// Opens an existing plain disk file for reading without barring others from
// it, and gives its stamp as opened (on POSIX, as the size probe of the
// same name opened it, when that came just before).  Fails, reading
// nothing, for anything else.
bool open_source(const char* name, FileHandle* file, FileStamp* stamp,
                 std::string* err);

// Identity of the entry `name` itself (a link is not followed).  Returns
// false with `err` empty when there is no such entry.
bool name_identity(const char* name, FileId* id, std::string* err);

// The name under which the folder stores the entry `name`: on Windows its
// long name, also when `name` is its 8.3 alias, false with `err` empty when
// there is no such entry; on POSIX `name` itself, unlooked at.
bool stored_name(const char* name, std::string* stored, std::string* err);

// A new file being written in the working folder: unnamed where the system
// allows it, otherwise under a hidden temporary name that no pattern
// matches and that an interrupt removes.  Nothing of it stays behind unless
// it is placed.
struct Output;

// Creates an output with room reserved for `size` bytes where the volume
// can reserve it (a full disk then fails here, before any copy), with the
// mode a new file normally gets.  `file` is its handle for writing.
bool create_output(std::uint64_t size, Output** output, FileHandle* file,
                   std::string* err);
// Identity of the output as written, before it is placed.
bool output_identity(Output* output, FileId* id, std::string* err);

enum class PlaceResult { kDone, kTargetExists, kFailed };
// Gives the complete output the name `name` if no entry has that name yet,
// and closes it.  On kDone the output is gone; otherwise it is still there
// for replace_with_output() or discard_output().
PlaceResult place_output(Output* output, const char* name, std::string* err);
// Brings the output's data to the disk, then gives it the name `name` in
// place of the entry there, and closes it.  Either way the output is gone:
// on failure it is removed and the entry `name` is as it was.
bool replace_with_output(Output* output, const char* name, std::string* err);
// Closes and removes an output that will not be placed.  Either way the
// output is gone; false, with `err` set, when a file of it stays behind.
bool discard_output(Output* output, std::string* err);
// Discards an output after a failure that `err` already tells, adding to
// it a file that stays behind.
inline void drop_output(Output* output, std::string* err) {
  std::string left;
  if (!discard_output(output, &left)) *err += "; " + left;
}

// Reads up to `size` bytes; returns the count, 0 at the end, -1 on error.
std::int64_t read_file(FileHandle file, void* buffer, std::size_t size,
                       std::string* err);
bool write_file(FileHandle file, const void* data, std::size_t size,
                std::string* err);

// Moves up to `size` bytes from the position of `from` to that of `to`
// without passing them through the program.  Returns the count moved, 0 at
// the end of `from`, kCopyUnsupported when these two files need a plain
// read and write copy instead, or -1 on error, with `*source_failed` telling
// whether reading `from` or writing `to` went wrong.
constexpr std::int64_t kCopyUnsupported = -2;
std::int64_t copy_file_data(FileHandle from, FileHandle to, std::uint64_t size,
                            bool* source_failed, std::string* err);

bool close_file(FileHandle file, std::string* err);

// What the system tells of the program's console.
struct ConsoleFacts {
  unsigned long processes = 0;  // attached to the console; 0: no console
  bool has_window = false;      // a window shows it, which closes with it
  bool input_is_console = false;   // standard input reads that console
  bool output_is_console = false;  // standard output writes to it
};
// On POSIX no console: all zero.
ConsoleFacts console_facts();

// The reason a write to standard output failed, from the errno that the C
// library left.
std::string standard_output_error(int error_number);

// The arguments after the program's name: on Windows read again from the
// wide command line and given as UTF-8, so that no name goes through the
// code page; on POSIX `argv` as it is.
bool program_arguments(int argc, char** argv, std::vector<std::string>* args,
                       std::string* err);

// Whether "/?" asks for help, as Windows programs take it: true on Windows
// only, where no file name holds a "?".
bool slash_asks_for_help();

// ---------------------------------------------------------------------------
// For pdbunwrap, which takes file names on its command line, reads
// databases at given offsets and may write into another folder.

// Adds to `files` what the FILE argument `arg` names: on Windows, where no
// shell expands them, the plain files matching a "*" or "?" in its last
// part (by their long names, sorted), or `arg` itself when nothing
// matches; on POSIX `arg` as it is.
bool expand_file_argument(const std::string& arg,
                          std::vector<std::string>* files, std::string* err);

// Whether names must also pass Windows' rules (no device names, nothing
// Windows trims): true on Windows only.
bool windows_name_rules();

// A database's name field, stored in the local encoding (the ANSI code page
// on Windows), as a name for the file calls.  Fails when the bytes do not
// convert exactly and back.
bool name_from_local(const std::string& stored, std::string* name,
                     std::string* err);

// Opens the plain disk file at `path` (a path, not only a name in the
// working folder) for reading, as open_source() does.
bool open_database(const char* path, FileHandle* file, FileStamp* stamp,
                   std::string* err);

// Standard output as a file for write_file() and copy_file_data(), and
// whether it is a terminal (a console on Windows).  On Windows the C
// library's stream is made binary, so that no byte becomes another.
bool standard_output_file(FileHandle* file, bool* terminal, std::string* err);

// Moves the position of `file` to `offset` from its start.
bool seek_file(FileHandle file, std::uint64_t offset, std::string* err);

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

#endif  // PDBWRAP_PLATFORM_H_
