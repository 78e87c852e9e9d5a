// POSIX implementation of platform/file.h.
#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include "platform/posix.h"

bool file_stamp(FileHandle file, FileStamp* stamp, std::string* err) {
  struct stat st;
  const int fd = static_cast<int>(file);
  if (fstat(fd, &st) != 0) {
    *err = posix_error(errno);
    return false;
  }
  set_stamp(st, fd, stamp);
  return true;
}

std::int64_t read_file(FileHandle file, void* buffer, std::size_t size,
                       std::string* err) {
  for (;;) {
    ssize_t n = read(static_cast<int>(file), buffer, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    *err = posix_error(errno);
    return -1;
  }
}

// The reason a write of `wanted` bytes to `fd` failed.  FAT through FUSE
// (fusefat) answers a write that finds the volume full with EPERM: with
// less room left than the write needed, the volume is full, whatever the
// daemon says.
static std::string write_error(int fd, int error_number, size_t wanted) {
  struct statvfs room;
  if (error_number == EPERM && fstatvfs(fd, &room) == 0 &&
      std::uint64_t{room.f_bavail} * room.f_frsize < wanted)
    error_number = ENOSPC;
  return posix_error(error_number);
}

bool write_file(FileHandle file, const void* data, std::size_t size,
                std::string* err) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(static_cast<int>(file), p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = write_error(static_cast<int>(file), errno, size);
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

#if defined(__linux__)
// The pipe a kernel copy goes through, kept for the whole run.  Both ends
// are -1 while there is none.
static int copy_pipe[2] = {-1, -1};
static size_t copy_pipe_size = 0;

static void close_copy_pipe() {
  for (int& end : copy_pipe) {
    if (end >= 0) close(end);
    end = -1;
  }
}

static bool open_copy_pipe() {
  if (copy_pipe[0] >= 0) return true;
  if (pipe2(copy_pipe, O_CLOEXEC) != 0) return false;
  // The bigger the pipe, the longer the runs written into the output: a
  // run of 64 KiB at an unaligned offset leaves the output in small page
  // cache pieces and the copy a third slower than cat's.  1 MiB is the
  // most an unprivileged process may ask for by default.
  int size = fcntl(copy_pipe[1], F_SETPIPE_SZ, 1 << 20);
  if (size < 0) size = fcntl(copy_pipe[1], F_GETPIPE_SZ);
  if (size <= 0) {
    close_copy_pipe();
    return false;
  }
  copy_pipe_size = static_cast<size_t>(size);
  return true;
}

static bool refused(int error_number) {
  return error_number == EINVAL || error_number == ENOSYS ||
         error_number == EOPNOTSUPP || error_number == EBADF;
}
#endif

std::int64_t copy_file_data(FileHandle from, FileHandle to, std::uint64_t size,
                            bool* source_failed, std::string* err) {
#if defined(__linux__)
  // splice() through a pipe of our own rather than copy_file_range(),
  // whose pipe inside the kernel is only 64 KiB.  The source is read at an
  // explicit offset and its position moved only once the bytes are out, so
  // that an output that refuses splice() leaves nothing half done for the
  // read and write copy.
  if (!open_copy_pipe()) return kCopyUnsupported;
  const int in = static_cast<int>(from);
  const int out = static_cast<int>(to);
  off_t position = lseek(in, 0, SEEK_CUR);
  if (position < 0) {
    *source_failed = true;
    *err = posix_error(errno);
    return -1;
  }
  size_t chunk = static_cast<size_t>(
      std::min<std::uint64_t>(size, copy_pipe_size));
  ssize_t n;
  do {
    n = splice(in, &position, copy_pipe[1], nullptr, chunk, SPLICE_F_MOVE);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // The pipe is ours and empty: whatever fails here is the source's.
    if (refused(errno)) return kCopyUnsupported;
    *source_failed = true;
    *err = posix_error(errno);
    return -1;
  }
  size_t moved = 0;
  while (moved < static_cast<size_t>(n)) {
    ssize_t m = splice(copy_pipe[0], nullptr, out, nullptr,
                       static_cast<size_t>(n) - moved, SPLICE_F_MOVE);
    if (m > 0) {
      moved += static_cast<size_t>(m);
      continue;
    }
    if (m < 0 && errno == EINTR) continue;
    const int error_number = m < 0 ? errno : EIO;
    // What is left in the pipe belongs to no file any more.
    close_copy_pipe();
    if (moved == 0 && refused(error_number)) return kCopyUnsupported;
    *source_failed = false;
    *err = write_error(out, error_number, static_cast<size_t>(n) - moved);
    return -1;
  }
  if (lseek(in, position, SEEK_SET) < 0) {
    *source_failed = true;
    *err = posix_error(errno);
    return -1;
  }
  return n;
#else
  (void)from;
  (void)to;
  (void)size;
  (void)source_failed;
  (void)err;
  return kCopyUnsupported;
#endif
}

bool close_file(FileHandle file, std::string* err) {
  if (close(static_cast<int>(file)) != 0) {
    *err = posix_error(errno);
    return false;
  }
  return true;
}

bool seek_file(FileHandle file, std::uint64_t offset, std::string* err) {
  const off_t position = static_cast<off_t>(offset);
  if (position < 0 || static_cast<std::uint64_t>(position) != offset) {
    *err = posix_error(EOVERFLOW);
    return false;
  }
  if (lseek(static_cast<int>(file), position, SEEK_SET) < 0) {
    *err = posix_error(errno);
    return false;
  }
  return true;
}
