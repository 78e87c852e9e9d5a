// A copy of an exact count of bytes between two open files, the same for
// the converter and pdbunwrap.
#ifndef PDBWRAP_COMMON_COPY_H_
#define PDBWRAP_COMMON_COPY_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"

enum class CopyResult { kDone, kEndedEarly, kFailed };

// Copies `size` bytes from the position of `from` to that of `to`: by the
// kernel where it can, else through `buffer`.  kEndedEarly when `from` ends
// sooner; on kFailed, `*source_failed` tells whether reading `from` or
// writing `to` went wrong, and `err` why.
CopyResult copy_exactly(FileHandle from, FileHandle to, std::uint64_t size,
                        unsigned char* buffer, std::size_t buffer_size,
                        bool* source_failed, std::string* err);

#endif  // PDBWRAP_COMMON_COPY_H_
