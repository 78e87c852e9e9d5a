// A new file being written in the working folder, and how it gets its name:
// unnamed where the system allows it, otherwise under a hidden temporary
// name that no pattern matches and that an interrupt removes.  Nothing of
// it stays behind unless it is placed.
#ifndef PDBWRAP_PLATFORM_OUTPUT_H_
#define PDBWRAP_PLATFORM_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/file_id.h"
#include "platform/file.h"

struct Output;

// Creates an output with room reserved for `size` bytes where the volume
// can reserve it (a full disk then fails here, before any copy).  On POSIX
// no more people may read it than may read the open file `source` whose
// data it gets: its mode is the source's less the umask, and where its
// group is not the source's (a setgid folder), its group gets no more than
// the source gave others.  On Windows it gets what the folder passes on.
// `file` is its handle for writing.
bool create_output(std::uint64_t size, FileHandle source, Output** output,
                   FileHandle* file, std::string* err);
// Identity of the output as written, before it is placed.
bool output_identity(Output* output, FileId* id, std::string* err);

// What holds the name that an output is to take: nothing, a plain file, a
// link that leads to one, or anything else (a folder, a device, a link
// that leads nowhere or to anything but a plain file).
enum class EntryKind { kNone, kPlainFile, kLinkedFile, kOther };
// Looks at the entry `name` of the working folder.  For a plain file, or
// one that a link leads to, `*file` is open for reading, without changing
// its access time where the system allows it, and `*stamp` is its stamp.
// False, with `err` set, when the entry could not be looked at.
bool open_existing(const char* name, EntryKind* kind, FileHandle* file,
                   FileStamp* stamp, std::string* err);

enum class PlaceResult { kDone, kTargetExists, kFailed };
// Gives the complete output the name `name` if no entry has that name yet,
// and closes it.  On kDone the output is gone; otherwise it is still there
// for replace_with_output() or discard_output().
PlaceResult place_output(Output* output, const char* name, std::string* err);

// Outputs that are to replace entries wait, open, until their data is on
// the disk.  This is how many may wait at once: bounded by the handles the
// process may hold.
std::size_t outputs_waiting_at_most();
// Starts writing the complete output's data to the disk without waiting
// for it, so that it is on its way while the next outputs are written.
void start_writeback(Output* output);
// Brings the data of `count` outputs of the working folder to the disk, in
// one step for them all where the volume honours one, else one by one.
// `reasons[k]` stays empty for each output whose data is there and tells
// why otherwise.  True when that step was one flush of the whole volume,
// which brought the names given before it to the disk as well.
bool make_durable(Output* const* outputs, std::size_t count,
                  std::string* reasons);
// Brings the names given in the working folder, by place_output() and
// replace_with_output(), to the disk.
bool make_names_durable(std::string* err);
// Gives the output, which make_durable() brought to the disk, the name
// `name` in place of the entry there, and closes it.  Either way the output
// is gone: on failure it is removed and the entry `name` is as it was.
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

#endif  // PDBWRAP_PLATFORM_OUTPUT_H_
