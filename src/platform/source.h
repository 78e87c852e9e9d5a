// The files a run reads: the size probe, and the open that fails, reading
// nothing, for anything but a plain disk file.
#ifndef PDBWRAP_PLATFORM_SOURCE_H_
#define PDBWRAP_PLATFORM_SOURCE_H_

#include <cstdint>
#include <string>

#include "platform/file.h"

// The full size of the named file.  Fails for anything but a plain disk
// file.  On POSIX the file stays open for the next open_source() of the
// same name, so that the file read is the file measured.
bool query_file_size(const char* name, std::uint64_t* size, std::string* err);

// Opens an existing plain disk file for reading without barring others from
// it, and gives its stamp as opened (on POSIX, as the size probe of the
// same name opened it, when that came just before).  Fails, reading
// nothing, for anything else.
bool open_source(const char* name, FileHandle* file, FileStamp* stamp,
                 std::string* err);

// Opens the plain disk file at `path` (a path, not only a name in the
// working folder) for reading, as open_source() does.  For pdbunwrap,
// which reads the databases its command line names.
bool open_database(const char* path, FileHandle* file, FileStamp* stamp,
                   std::string* err);

#endif  // PDBWRAP_PLATFORM_SOURCE_H_
