// POSIX implementation of platform.h.
#include "platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "wildcard.h"

namespace {

std::string PosixError(int error_number) { return strerror(error_number); }

}  // namespace

struct Search {
  std::vector<FindData> matches;
  size_t next = 0;
};

// Sorts out what a search must not hand over as a plain file.  A dangling
// link counts as a file: the size probe then says what is wrong with it.
static bool is_directory_like(DIR* dir, const struct dirent* entry) {
  switch (entry->d_type) {
    case DT_REG:
      return false;
    case DT_DIR:
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
      return true;
    default: {  // a link, or a file system that does not say
      struct stat st;
      if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0) return false;
      return !S_ISREG(st.st_mode);
    }
  }
}

bool find_first(const char* pattern, Search** search, FindData* data,
                std::string* err) {
  err->clear();
  DIR* dir = opendir(".");
  if (!dir) {
    *err = PosixError(errno);
    return false;
  }
  Search* s = new Search;
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(dir);
    if (!entry) break;
    if (!wildcard_match(pattern, entry->d_name)) continue;
    FindData match;
    match.name = entry->d_name;
    match.directory = is_directory_like(dir, entry);
    s->matches.push_back(std::move(match));
  }
  int read_error = errno;
  closedir(dir);
  if (read_error != 0) {
    delete s;
    *err = PosixError(read_error);
    return false;
  }
  // The order of a directory differs between machines; byte order of the
  // names gives every machine the same run.
  std::sort(s->matches.begin(), s->matches.end(),
            [](const FindData& a, const FindData& b) { return a.name < b.name; });
  if (s->matches.empty()) {
    delete s;
    return false;
  }
  *search = s;
  *data = std::move(s->matches[0]);
  s->next = 1;
  return true;
}

bool find_next(Search* search, FindData* data, std::string* err) {
  err->clear();
  if (search->next == search->matches.size()) return false;
  *data = std::move(search->matches[search->next++]);
  return true;
}

void find_close(Search* search) { delete search; }

bool query_file_size(const char* name, std::uint64_t* size, std::string* err) {
  struct stat st;
  if (stat(name, &st) != 0) {
    *err = PosixError(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = "not a regular file";
    return false;
  }
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool open_source(const char* name, FileHandle* file, std::string* err) {
  // O_NONBLOCK: should the name have become a FIFO since the search, the
  // open returns at once instead of waiting for a writer.
  int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *err = PosixError(errno);
    return false;
  }
  *file = fd;
  return true;
}

// The temporary file an interrupt must remove.  Written before the file is
// created and read by the signal handler, so kept in plain static storage.
static char pending_temporary[64];
static volatile sig_atomic_t have_pending_temporary = 0;

static void remove_pending_and_die(int sig) {
  if (have_pending_temporary) unlink(pending_temporary);
  signal(sig, SIG_DFL);
  raise(sig);
}

static void install_interrupt_cleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = remove_pending_and_die;
  sigemptyset(&action.sa_mask);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int sig : signals) {
    struct sigaction old;
    // A signal the parent chose to ignore stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      continue;
    sigaction(sig, &action, nullptr);
  }
  // Past a file size limit, let the write fail and the file be cleaned up
  // rather than the process be killed with the temporary file in place.
  signal(SIGXFSZ, SIG_IGN);
}

bool create_temporary(FileHandle* file, std::string* name, std::string* err) {
  install_interrupt_cleanup();
  // One name serves every file of the run, since each temporary file is
  // renamed or removed before the next is made: the directory then finds
  // and frees the same slot each time.  The serial moves on only past a
  // name that is taken.
  static const long pid = static_cast<long>(getpid());
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; ++attempt, ++serial) {
    // A leading dot: the search passes over it, and no pattern ends so.
    snprintf(pending_temporary, sizeof pending_temporary, ".pdbwrap-%ld-%u.tmp",
             pid, serial);
    have_pending_temporary = 1;
    int fd = open(pending_temporary,
                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      *file = fd;
      *name = pending_temporary;
      return true;
    }
    have_pending_temporary = 0;
    if (errno != EEXIST) {
      *err = PosixError(errno);
      return false;
    }
  }
  *err = "no free name for a temporary file";
  return false;
}

void forget_temporary() { have_pending_temporary = 0; }

std::int64_t read_file(FileHandle file, void* buffer, std::size_t size,
                       std::string* err) {
  for (;;) {
    ssize_t n = read(static_cast<int>(file), buffer, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    *err = PosixError(errno);
    return -1;
  }
}

bool write_file(FileHandle file, const void* data, std::size_t size,
                std::string* err) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(static_cast<int>(file), p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = PosixError(errno);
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
                            std::string* err) {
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
    *err = PosixError(errno);
    return -1;
  }
  size_t chunk = static_cast<size_t>(
      std::min<std::uint64_t>(size, copy_pipe_size));
  ssize_t n;
  do {
    n = splice(in, &position, copy_pipe[1], nullptr, chunk, SPLICE_F_MOVE);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (refused(errno)) return kCopyUnsupported;
    *err = PosixError(errno);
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
    *err = PosixError(error_number);
    return -1;
  }
  if (lseek(in, position, SEEK_SET) < 0) {
    *err = PosixError(errno);
    return -1;
  }
  return n;
#else
  (void)from;
  (void)to;
  (void)size;
  (void)err;
  return kCopyUnsupported;
#endif
}

bool close_file(FileHandle file, std::string* err) {
  if (close(static_cast<int>(file)) != 0) {
    *err = PosixError(errno);
    return false;
  }
  return true;
}

static void set_identity(const struct stat& st, FileId* id) {
  id->volume = static_cast<std::uint64_t>(st.st_dev);
  id->index = static_cast<std::uint64_t>(st.st_ino);
}

bool file_identity(FileHandle file, FileId* id, std::string* err) {
  struct stat st;
  if (fstat(static_cast<int>(file), &st) != 0) {
    *err = PosixError(errno);
    return false;
  }
  set_identity(st, id);
  return true;
}

bool name_identity(const char* name, FileId* id, std::string* err) {
  err->clear();
  struct stat st;
  if (lstat(name, &st) != 0) {
    if (errno != ENOENT) *err = PosixError(errno);
    return false;
  }
  set_identity(st, id);
  return true;
}

RenameResult rename_no_replace(const char* from, const char* to,
                               std::string* err) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
    return RenameResult::kDone;
  switch (errno) {
    case EEXIST:
    case EINVAL:  // the file system cannot promise it
    case ENOSYS:
      return RenameResult::kTargetExists;
    default:
      *err = PosixError(errno);
      return RenameResult::kFailed;
  }
#else
  (void)from;
  (void)to;
  (void)err;
  return RenameResult::kTargetExists;
#endif
}

bool rename_replace(const char* from, const char* to, std::string* err) {
  if (rename(from, to) != 0) {
    *err = PosixError(errno);
    return false;
  }
  return true;
}

void remove_file(const char* name) { unlink(name); }

// ---------------------------------------------------------------------------
// For pdbunwrap.

bool program_arguments(int argc, char** argv, std::vector<std::string>* args,
                       std::string* err) {
  (void)err;
  args->assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  return true;
}

bool windows_name_rules() { return false; }

bool name_from_local(const std::string& stored, std::string* name,
                     std::string* err) {
  (void)err;
  *name = stored;
  return true;
}

bool seek_file(FileHandle file, std::uint64_t offset, std::string* err) {
  const off_t position = static_cast<off_t>(offset);
  if (position < 0 || static_cast<std::uint64_t>(position) != offset) {
    *err = PosixError(EOVERFLOW);
    return false;
  }
  if (lseek(static_cast<int>(file), position, SEEK_SET) < 0) {
    *err = PosixError(errno);
    return false;
  }
  return true;
}

bool absolute_path(const char* name, std::string* path, std::string* err) {
  if (name[0] == '/') {
    *path = name;
    return true;
  }
  // getcwd() gives the folder without links, so "../x" after it means what
  // it meant from the folder itself.
  std::vector<char> folder(256);
  while (getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) {
      *err = PosixError(errno);
      return false;
    }
    folder.resize(folder.size() * 2);
  }
  std::string result = folder.data();
  if (result.empty() || result.back() != '/') result += '/';
  *path = result + name;
  return true;
}

bool change_folder(const char* folder, std::string* err) {
  if (chdir(folder) != 0) {
    *err = PosixError(errno);
    return false;
  }
  return true;
}
