// The helpers every POSIX file of the platform shares.
#include "platform/posix.h"

#include <errno.h>
#include <string.h>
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
