// POSIX implementation of platform/source.h.
#include "platform/source.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix.h"

// Opens `name` for reading if it is a plain file, with what fstat tells of
// it; anything else is never opened.
static bool open_plain_file(const char* name, int* fd, struct stat* st,
                            std::string* err) {
  *fd = open_plain(name, O_RDONLY | O_CLOEXEC | O_NOCTTY, st);
  if (*fd < 0) {
    *err = errno != 0 ? posix_error(errno) : "not a regular file";
    return false;
  }
  return true;
}

// The file the last size probe opened, kept for open_source() of the same
// name: the file copied is then the file measured, and its name is looked
// up once.
static int probed_fd = -1;
static std::string probed_name;
static struct stat probed_stat;

static void forget_probed_file() {
  if (probed_fd >= 0) close(probed_fd);  // read only: its close loses nothing
  probed_fd = -1;
}

bool query_file_size(const char* name, std::uint64_t* size, std::string* err) {
  forget_probed_file();
  int fd;
  struct stat st;
  if (!open_plain_file(name, &fd, &st, err)) return false;
  probed_fd = fd;
  probed_name = name;
  probed_stat = st;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool open_source(const char* name, FileHandle* file, FileStamp* stamp,
                 std::string* err) {
  int fd;
  struct stat st;
  if (probed_fd >= 0 && probed_name == name) {
    fd = probed_fd;
    st = probed_stat;
    probed_fd = -1;
  } else {
    forget_probed_file();
    if (!open_plain_file(name, &fd, &st, err)) return false;
  }
  set_stamp(st, fd, stamp);
  *file = fd;
  return true;
}

bool open_database(const char* path, FileHandle* file, FileStamp* stamp,
                   std::string* err) {
  return open_source(path, file, stamp, err);
}
