/*
 * Moves the bytes piece by piece, each piece lowering `size` until nothing is left; a zero `size`
 * touches neither file.
 */
#include "common/copy.h"

CopyResult copy_exactly(FileHandle from, FileHandle to, std::uint64_t size,
                        unsigned char* buffer, std::size_t buffer_size,
                        bool* source_failed, std::string* err) {
  bool in_kernel = true;
  while (size > 0) {
    std::int64_t n;
    if (in_kernel) {
      n = copy_file_data(from, to, size, source_failed, err);
      if (n == kCopyUnsupported) {
        // `size` is unchanged here, so the buffer takes over just what is left, for the rest of
        // the copy.
        in_kernel = false;
        continue;
      }
      if (n < 0) return CopyResult::kFailed;
    } else {
      const std::size_t piece =
          size < buffer_size ? static_cast<std::size_t>(size) : buffer_size;
      n = read_file(from, buffer, piece, err);
      if (n < 0) {
        *source_failed = true;
        return CopyResult::kFailed;
      }
      if (n > 0 &&
          !write_file(to, buffer, static_cast<std::size_t>(n), err)) {
        *source_failed = false;
        return CopyResult::kFailed;
      }
    }
    // Tested before the subtraction: with nothing copied, `size` would never fall and the loop
    // never end.
    if (n == 0) return CopyResult::kEndedEarly;
    size -= static_cast<std::uint64_t>(n);
  }
  return CopyResult::kDone;
}
