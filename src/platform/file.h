// An open file, whatever it came from: reading, writing, its stamp, and the
// copy by the kernel.  One implementation file per platform.
#ifndef PDBWRAP_PLATFORM_FILE_H_
#define PDBWRAP_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/file_id.h"

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using FileHandle = std::intptr_t;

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

// Reads up to `size` bytes; returns the count, 0 at the end, -1 on error.
std::int64_t read_file(FileHandle file, void* buffer, std::size_t size,
                       std::string* err);
bool write_file(FileHandle file, const void* data, std::size_t size,
                std::string* err);

// Moves the position of `file` to `offset` from its start.  For pdbunwrap,
// which reads a database's records at the offsets it gives.
bool seek_file(FileHandle file, std::uint64_t offset, std::string* err);

// Moves up to `size` bytes from the position of `from` to that of `to`
// without passing them through the program.  Returns the count moved, 0 at
// the end of `from`, kCopyUnsupported when these two files need a plain
// read and write copy instead, or -1 on error, with `*source_failed` telling
// whether reading `from` or writing `to` went wrong.
constexpr std::int64_t kCopyUnsupported = -2;
std::int64_t copy_file_data(FileHandle from, FileHandle to, std::uint64_t size,
                            bool* source_failed, std::string* err);

bool close_file(FileHandle file, std::string* err);

#endif  // PDBWRAP_PLATFORM_FILE_H_
