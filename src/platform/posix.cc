// The helpers every POSIX file of the platform shares.
#include "platform/posix.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include <map>

std::string posix_error(int error_number) { return strerror(error_number); }

bool locks_unsupported(int error_number) {
  return error_number == EOPNOTSUPP || error_number == ENOLCK ||
         error_number == EINVAL || error_number == ENOSYS;
}

// Whether the inode numbers of a device name its files.  FAT and exFAT, and
// FUSE, which serves them among others, may give each spelling of one name
// its own number, so there only the name rule can tell.  The answer is kept
// per device: one statfs per volume and run.
static bool identity_trusted(dev_t device, int fd, const char* name) {
#if defined(__linux__)
  static std::map<dev_t, bool> trusted;
  auto known = trusted.find(device);
  if (known != trusted.end()) return known->second;
  struct statfs fs;
  const int result = fd >= 0 ? fstatfs(fd, &fs) : statfs(name, &fs);
  if (result != 0) return false;  // unknown, and asked again next time
  const unsigned long kind = static_cast<unsigned long>(fs.f_type);
  const bool answer = kind != 0x4d44UL         // MSDOS_SUPER_MAGIC (FAT)
                      && kind != 0x2011BAB0UL  // exFAT
                      && kind != 0x65735546UL; // FUSE
  trusted[device] = answer;
  return answer;
#else
  (void)device;
  (void)fd;
  (void)name;
  return true;
#endif
}

FileId identity_of(const struct stat& st, int fd, const char* name) {
  FileId id;
  if (identity_trusted(st.st_dev, fd, name)) {
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.index = static_cast<std::uint64_t>(st.st_ino);
  }
  return id;
}

static std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void set_stamp(const struct stat& st, int fd, FileStamp* stamp) {
  stamp->id = identity_of(st, fd, nullptr);
  stamp->size = static_cast<std::uint64_t>(st.st_size);
  stamp->modified = nanoseconds(st.st_mtim);
  stamp->changed = nanoseconds(st.st_ctim);
}

// Closes `fd` and fails with errno `error` (0: no plain file).
static int give_up(int fd, int error) {
  close(fd);
  errno = error;
  return -1;
}

// Opens `name` after a stat has said what it is, for a system without
// O_PATH or /proc: a name changed between the two still gets its open, but
// only what stat saw as a plain file is ever tried.
static int open_after_stat(const char* name, int flags, struct stat* st) {
  struct stat seen;
  if (((flags & O_NOFOLLOW) ? lstat(name, &seen) : stat(name, &seen)) != 0)
    return -1;
  if (!S_ISREG(seen.st_mode)) {
    errno = 0;
    return -1;
  }
  // O_NONBLOCK: should the name have become a FIFO meanwhile, the open
  // returns at once instead of waiting for a writer.
  const int fd = open(name, flags | O_NONBLOCK);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0) return give_up(fd, errno);
  if (!S_ISREG(st->st_mode)) return give_up(fd, 0);
  return fd;
}

int open_plain(const char* name, int flags, struct stat* st) {
#if defined(__linux__) && defined(O_PATH)
  // A descriptor that opens nothing tells what the name leads to; the file
  // is then opened through it, so that what is opened is what was seen.
  const int path_fd = open(name, O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW));
  if (path_fd < 0) return -1;
  if (fstat(path_fd, st) != 0) return give_up(path_fd, errno);
  if (!S_ISREG(st->st_mode)) return give_up(path_fd, 0);
  const std::string through = "/proc/self/fd/" + std::to_string(path_fd);
  const int fd = open(through.c_str(), (flags & ~O_NOFOLLOW) | O_NONBLOCK);
  const int error = errno;
  close(path_fd);
  if (fd < 0 && error == ENOENT && access("/proc/self/fd", X_OK) != 0)
    return open_after_stat(name, flags, st);  // no /proc here
  if (fd < 0) {
    errno = error;
    return -1;
  }
  if (fstat(fd, st) != 0) return give_up(fd, errno);
  return fd;
#else
  return open_after_stat(name, flags, st);
#endif
}
