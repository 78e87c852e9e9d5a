// POSIX implementation of platform.h.
#include "platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <map>
#include <vector>

#include "temporary_name.h"
#include "utf8.h"
#include "wildcard.h"

namespace {

std::string PosixError(int error_number) { return strerror(error_number); }

}  // namespace

// ---------------------------------------------------------------------------
// The run: signals and the folder lock.

// The named temporary file an interrupt must remove.  Written before the
// file is created and read by the signal handler, so kept in plain static
// storage.
static char pending_temporary[64];
static volatile sig_atomic_t have_pending_temporary = 0;

static void remove_pending_and_die(int sig) {
  if (have_pending_temporary) unlink(pending_temporary);
  signal(sig, SIG_DFL);
  raise(sig);
}

void begin_run() {
  static bool begun = false;
  if (begun) return;
  begun = true;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = remove_pending_and_die;
  sigemptyset(&action.sa_mask);
  // Every signal that ends the process by default and can be caught; those
  // that also dump core (QUIT, XCPU) still do, once the file is gone.
  const int signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGALRM,
                         SIGUSR1, SIGUSR2, SIGXCPU,   SIGVTALRM, SIGPROF};
  for (int sig : signals) sigaddset(&action.sa_mask, sig);
  for (int sig : signals) {
    struct sigaction old;
    // A signal the parent chose to ignore stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      continue;
    sigaction(sig, &action, nullptr);
  }
  // A reader that closes the report, or a file size limit, makes a write
  // fail and get reported; neither may end the run.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

// Whether a refused lock means that the volume takes none.
static bool locks_unsupported(int error_number) {
  return error_number == EOPNOTSUPP || error_number == ENOLCK ||
         error_number == EINVAL || error_number == ENOSYS;
}

// The folder lock is tried for about a second before the run says that it
// waits; a blocking flock() could not be timed without a signal.
constexpr int kQuietTries = 100;
constexpr useconds_t kTryInterval = 10000;

bool lock_working_folder(void (*waiting)(), bool* locked, std::string* err) {
  *locked = false;
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // A folder that may not be read cannot be locked; the search then says
    // what is wrong with it.
    if (errno == EACCES) return true;
    *err = PosixError(errno);
    return false;
  }
  int result;
  for (int tries = 0;; ++tries) {
    result = flock(fd, tries < kQuietTries ? LOCK_EX | LOCK_NB : LOCK_EX);
    if (result == 0 || (errno != EWOULDBLOCK && errno != EINTR)) break;
    if (tries < kQuietTries - 1)
      usleep(kTryInterval);
    else if (tries == kQuietTries - 1)
      waiting();  // and the next try waits for as long as it takes
  }
  if (result != 0) {
    const int error_number = errno;
    close(fd);
    if (locks_unsupported(error_number)) return true;  // run unlocked
    *err = PosixError(error_number);
    return false;
  }
  // The descriptor stays open: the lock is held until the process ends.
  *locked = true;
  return true;
}

// ---------------------------------------------------------------------------
// The search.

struct Search {
  std::vector<FindData> matches;
  size_t next = 0;
};

namespace {

// One entry of the working folder, with the type the folder gave for it.
struct Entry {
  std::string name;
  unsigned char type;
};

// The working folder as the first search read it, sorted by name: every
// later search of the process matches against it, so that a run of five
// patterns reads the folder once and sees it in one state.  Empty until
// a search has read the folder whole.
std::vector<Entry> listing;
bool have_listing = false;

}  // namespace

// Reads the whole working folder into `listing`, unless it is there.
static bool read_listing(std::string* err) {
  if (have_listing) return true;
  DIR* dir = opendir(".");
  if (!dir) {
    *err = PosixError(errno);
    return false;
  }
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(dir);
    if (!entry) break;
    entries.push_back(Entry{entry->d_name, entry->d_type});
  }
  const int read_error = errno;
  closedir(dir);
  if (read_error != 0) {
    // Not kept: the next search tries again, and says it again.
    *err = PosixError(read_error);
    return false;
  }
  // The order of a directory differs between machines; byte order of the
  // names gives every machine the same run.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  listing = std::move(entries);
  have_listing = true;
  return true;
}

// Sorts out what a search must not hand over as a plain file.  A dangling
// link counts as a file: the size probe then says what is wrong with it.
static bool is_plain_file(const Entry& entry) {
  switch (entry.type) {
    case DT_REG:
      return true;
    case DT_DIR:
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
      return false;
    default: {  // a link, or a file system that does not say
      struct stat st;
      if (stat(entry.name.c_str(), &st) != 0) return true;
      return S_ISREG(st.st_mode);
    }
  }
}

bool find_first(const char* pattern, Search** search, FindData* data,
                std::string* err) {
  err->clear();
  if (!read_listing(err)) return false;
  Search* s = new Search;
  for (const Entry& entry : listing) {
    if (!wildcard_match(pattern, entry.name.c_str())) continue;
    FindData match;
    match.name = entry.name;
    match.plain_file = is_plain_file(entry);
    s->matches.push_back(std::move(match));
  }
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

// ---------------------------------------------------------------------------
// Leftovers.

// Whether the process `pid` may still run on this machine: a run of a build
// that took no lock on its file is known by that alone.
static bool may_be_running(unsigned long pid) {
  const pid_t process = static_cast<pid_t>(pid);
  if (process <= 0 || static_cast<unsigned long>(process) != pid) return false;
  return kill(process, 0) == 0 || errno == EPERM;
}

static bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void clear_leftovers(bool (*spare)(const std::string& name),
                     std::vector<Leftover>* leftovers) {
  std::string err;
  // A folder that cannot be read is left as it is; the search says why.
  if (!read_listing(&err)) return;
  for (const Entry& entry : listing) {
    unsigned long pid;
    if (!parse_temporary_name(entry.name, &pid) || may_be_running(pid) ||
        (spare != nullptr && spare(entry.name)))
      continue;
    const char* name = entry.name.c_str();
    struct stat named;
    if (lstat(name, &named) != 0 || !S_ISREG(named.st_mode)) continue;
    // Open for writing too: NFS locks a file exclusively only then.
    const int fd =
        open(name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT && errno != ELOOP)
        leftovers->push_back(Leftover{entry.name, PosixError(errno)});
      continue;
    }
    // A live run holds the lock of its file, on this machine or another
    // one that shares the volume; where no lock can be had, nothing tells
    // that the file is dead, and it stays.  The name is looked up again
    // once the lock is had: unlink() takes a name, and the file locked must
    // still be the one it names.
    struct stat opened, locked;
    if (fstat(fd, &opened) == 0 && same_file(opened, named) &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && lstat(name, &locked) == 0 &&
        same_file(locked, opened))
      leftovers->push_back(
          Leftover{entry.name, unlink(name) == 0 ? "" : PosixError(errno)});
    close(fd);  // nothing was written through it: its close loses nothing
  }
}

// ---------------------------------------------------------------------------
// Names.

bool local_name(const char* name, std::string* local, std::string* err) {
  err->clear();
  *local = name;
  return true;
}

std::string local_text(const std::string& text) { return text; }

std::size_t whole_character_length(const char* text, std::size_t limit) {
  const std::size_t length = strlen(text);
  const std::size_t cut = std::min(length, limit);
  const unsigned char* start = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = start + length;
  // A name that is not UTF-8 is cut as bytes; one that is, on the last
  // whole character.
  std::size_t whole = 0;
  for (const unsigned char* at = start; at != end;) {
    if (decode_utf8(&at, end) < 0) return cut;
    const std::size_t done = static_cast<std::size_t>(at - start);
    if (done <= cut) whole = done;
  }
  return whole;
}

// ---------------------------------------------------------------------------
// Sources and identities.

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

static FileId identity_of(const struct stat& st, int fd, const char* name) {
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

static void set_stamp(const struct stat& st, int fd, FileStamp* stamp) {
  stamp->id = identity_of(st, fd, nullptr);
  stamp->size = static_cast<std::uint64_t>(st.st_size);
  stamp->modified = nanoseconds(st.st_mtim);
  stamp->changed = nanoseconds(st.st_ctim);
}

bool file_stamp(FileHandle file, FileStamp* stamp, std::string* err) {
  struct stat st;
  const int fd = static_cast<int>(file);
  if (fstat(fd, &st) != 0) {
    *err = PosixError(errno);
    return false;
  }
  set_stamp(st, fd, stamp);
  return true;
}

// Opens `name` for reading if it is a plain file, with what fstat tells of
// it.
static bool open_plain_file(const char* name, int* fd, struct stat* st,
                            std::string* err) {
  // O_NONBLOCK: should the name have become a FIFO since the search, the
  // open returns at once instead of waiting for a writer.
  *fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (*fd < 0) {
    *err = PosixError(errno);
    return false;
  }
  if (fstat(*fd, st) != 0) {
    *err = PosixError(errno);
    close(*fd);
    return false;
  }
  if (!S_ISREG(st->st_mode)) {
    *err = "not a regular file";
    close(*fd);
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

bool name_identity(const char* name, FileId* id, std::string* err) {
  err->clear();
  struct stat st;
  if (lstat(name, &st) != 0) {
    if (errno != ENOENT) *err = PosixError(errno);
    return false;
  }
  // A link lies on the folder's volume, whatever it points to.
  *id = identity_of(st, -1, S_ISLNK(st.st_mode) ? "." : name);
  return true;
}

bool stored_name(const char* name, std::string* stored, std::string* err) {
  err->clear();
  *stored = name;  // no aliases here
  return true;
}

// ---------------------------------------------------------------------------
// Outputs.

struct Output {
  int fd = -1;
  // Empty for an unnamed file; else the hidden name it is written under.
  std::string name;
  // A second descriptor, holding the file's lock once `fd` is closed.
  int held = -1;
};

// Claims a free hidden name, temporary_name(), by `make`, which returns
// 0 or -1 with errno set, EEXIST for a name already taken.  The name is
// pending, for an interrupt to remove, from just before it is made.  One
// name serves every file of the run, since each is renamed or removed
// before the next is made: the directory then finds and frees the same slot
// each time.  The serial moves on only past a name that is taken.
template <typename Make>
static bool claim_temporary_name(Make make, std::string* name,
                                 std::string* err) {
  static const unsigned long pid = static_cast<unsigned long>(getpid());
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; ++attempt, ++serial) {
    const std::string candidate = temporary_name(pid, serial);
    memcpy(pending_temporary, candidate.c_str(), candidate.size() + 1);
    have_pending_temporary = 1;
    if (make(pending_temporary) == 0) {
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

static void forget_temporary() { have_pending_temporary = 0; }

// Locks the output for as long as a descriptor of it is open, so that a run
// clearing what ended runs left can tell this one's file from theirs.  A
// volume that takes no locks is one where no run clears.
static bool hold_output(int fd, std::string* err) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 || locks_unsupported(errno))
    return true;
  *err = PosixError(errno);
  return false;
}

#if defined(__linux__) && defined(O_TMPFILE)
// Whether the working folder still gets unnamed files.  Cleared by the
// first refusal, so that a FAT card costs one failed open per run.
static bool unnamed_allowed = true;

static std::string fd_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// Gives the unnamed file `fd` the name `name`.  Straight from the
// descriptor where the kernel allows it (to root, or since Linux 6.10 to
// the file's opener), which spares it a walk through /proc for every file;
// through /proc otherwise.
static int link_unnamed(int fd, const char* name) {
  static bool from_descriptor = true;
  if (from_descriptor) {
    if (linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT) return -1;
    from_descriptor = false;  // refused to this process: ENOENT
  }
  return linkat(AT_FDCWD, fd_path(fd).c_str(), AT_FDCWD, name,
                AT_SYMLINK_FOLLOW);
}

// Opens an unnamed file in the working folder, or returns -1 with errno 0
// where the folder or the system does not make them.
static int open_unnamed() {
  if (!unnamed_allowed) {
    errno = 0;
    return -1;
  }
  // Where the kernel refuses the link from the descriptor, the name is
  // given through /proc; without it the file could never be linked.
  // Asked once a run.
  static const bool have_proc = access("/proc/self/fd", X_OK) == 0;
  if (!have_proc) {
    unnamed_allowed = false;
    errno = 0;
    return -1;
  }
  int fd = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd >= 0) return fd;
  switch (errno) {
    case EOPNOTSUPP:
    case EISDIR:  // a kernel older than O_TMPFILE
    case EINVAL:
    case ENOENT:
    case ENOSYS:
      unnamed_allowed = false;
      errno = 0;
      break;
  }
  return -1;
}
#else
static int open_unnamed() {
  errno = 0;
  return -1;
}
#endif

bool discard_output(Output* output, std::string* err) {
  bool ok = true;
  if (!output->name.empty() && unlink(output->name.c_str()) != 0) {
    *err = "could not remove the temporary file " + output->name + ": " +
           PosixError(errno);
    ok = false;
  }
  forget_temporary();
  // Closed, and the lock let go, only once the name is gone.  Its data is
  // dropped: a close that reports lost data loses nothing.
  if (output->fd >= 0) close(output->fd);
  if (output->held >= 0) close(output->held);
  delete output;
  return ok;
}

// The writer sends a database smaller than its 1 MiB buffer in one write.
constexpr std::uint64_t kOneWriteLimit = 1 << 20;

bool create_output(std::uint64_t size, Output** output, FileHandle* file,
                   std::string* err) {
  Output* out = new Output;
  out->fd = open_unnamed();
  if (out->fd < 0 && errno != 0) {
    *err = PosixError(errno);
    delete out;
    return false;
  }
  if (out->fd < 0) {
    int fd = -1;
    auto make = [&fd](const char* name) {
      fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      return fd >= 0 ? 0 : -1;
    };
    if (!claim_temporary_name(make, &out->name, err)) {
      delete out;
      return false;
    }
    out->fd = fd;
    if (!hold_output(fd, err)) {
      drop_output(out, err);
      return false;
    }
  }
#if defined(__linux__)
  // Mode 0 reserves real blocks without writing them; posix_fallocate()
  // would write zeros where the volume cannot, doubling the work.  A small
  // file goes out in one write, which fails as early on a full disk: the
  // reservation would only cost it a second change of its extents.
  if (size >= kOneWriteLimit) {
    int result;
    do {
      result = fallocate(out->fd, 0, 0, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
      *err = PosixError(errno);
      drop_output(out, err);
      return false;
    }
  }
#else
  (void)size;
#endif
  *output = out;
  *file = out->fd;
  return true;
}

bool output_identity(Output* output, FileId* id, std::string* err) {
  struct stat st;
  if (fstat(output->fd, &st) != 0) {
    *err = PosixError(errno);
    return false;
  }
  *id = identity_of(st, output->fd, nullptr);
  return true;
}

// Renames `from` to `to` unless `to` exists.  Returns 0, or -1 with errno
// set, EEXIST when `to` is taken.
static int rename_no_replace(const char* from, const char* to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
#endif
  // Refused (FAT through FUSE, NFS, an old kernel): a second link is just
  // as atomic where the volume has links.
  if (link(from, to) == 0) {
    if (unlink(from) == 0) return 0;
    // Two names for one file: take back the new one, so that the caller
    // still holds only the temporary file to remove.
    const int error = errno;
    unlink(to);
    errno = error;
    return -1;
  }
  if (errno == EEXIST) return -1;
  // No links either: look, then rename.  Another process that makes `to`
  // between the two loses its file; runs of this program take turns.
  struct stat st;
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return rename(from, to);
}

PlaceResult place_output(Output* output, const char* name, std::string* err) {
  int result;
  if (output->name.empty()) {
#if defined(__linux__) && defined(O_TMPFILE)
    result = link_unnamed(output->fd, name);
#else
    errno = ENOSYS;
    result = -1;
#endif
  } else {
    result = rename_no_replace(output->name.c_str(), name);
  }
  if (result != 0) {
    if (errno == EEXIST) return PlaceResult::kTargetExists;
    *err = PosixError(errno);
    return PlaceResult::kFailed;
  }
  // Closed only once named: an unnamed file would be gone with its last
  // descriptor.  A close that reports lost data takes the name back; the
  // folder is locked, so the name is still this file's.
  output->name.clear();
  forget_temporary();
  const int fd = output->fd;
  output->fd = -1;
  if (close(fd) != 0) {
    *err = PosixError(errno);
    if (unlink(name) != 0)
      *err += "; could not remove the incomplete " + std::string(name) +
              ": " + PosixError(errno);
    return PlaceResult::kFailed;
  }
  delete output;
  return PlaceResult::kDone;
}

bool replace_with_output(Output* output, const char* name, std::string* err) {
  // The data reaches the disk before the name does: a power cut then
  // leaves the earlier file or this one, whole.  A file that cannot be
  // synced (EINVAL, EROFS) is one whose volume keeps nothing to lose.
  int result;
  do {
    result = fdatasync(output->fd);
  } while (result != 0 && errno == EINTR);
  if (result != 0 && errno != EINVAL && errno != EROFS) {
    *err = PosixError(errno);
    drop_output(output, err);
    return false;
  }
#if defined(__linux__) && defined(O_TMPFILE)
  if (output->name.empty()) {
    // rename() needs a name to move: a hidden one, taken only now.
    const int fd = output->fd;
    auto make = [fd](const char* temporary) {
      return link_unnamed(fd, temporary);
    };
    if (!hold_output(fd, err) ||
        !claim_temporary_name(make, &output->name, err)) {
      drop_output(output, err);
      return false;
    }
  }
#endif
  // Closed before the rename, so that a close reporting lost data leaves
  // the earlier file in place.  A second descriptor keeps its lock until
  // the rename: a run clearing leftovers must not take it for one.
  output->held = fcntl(output->fd, F_DUPFD_CLOEXEC, 0);
  if (output->held < 0) {
    *err = PosixError(errno);
    drop_output(output, err);
    return false;
  }
  const int fd = output->fd;
  output->fd = -1;
  if (close(fd) != 0 || rename(output->name.c_str(), name) != 0) {
    *err = PosixError(errno);
    drop_output(output, err);
    return false;
  }
  forget_temporary();
  close(output->held);  // the data is on the disk: its close loses nothing
  delete output;
  return true;
}

// ---------------------------------------------------------------------------
// Reading and writing.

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

// The reason a write of `wanted` bytes to `fd` failed.  FAT through FUSE
// (fusefat) answers a write that finds the volume full with EPERM: with
// less room left than the write needed, the volume is full, whatever the
// daemon says.
static std::string write_error(int fd, int error_number, size_t wanted) {
  struct statvfs room;
  if (error_number == EPERM && fstatvfs(fd, &room) == 0 &&
      std::uint64_t{room.f_bavail} * room.f_frsize < wanted)
    error_number = ENOSPC;
  return PosixError(error_number);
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
    // The pipe is ours and empty: whatever fails here is the source's.
    if (refused(errno)) return kCopyUnsupported;
    *source_failed = true;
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
    *source_failed = false;
    *err = write_error(out, error_number, static_cast<size_t>(n) - moved);
    return -1;
  }
  if (lseek(in, position, SEEK_SET) < 0) {
    *source_failed = true;
    *err = PosixError(errno);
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
    *err = PosixError(errno);
    return false;
  }
  return true;
}

std::string standard_output_error(int error_number) {
  return PosixError(error_number);
}

// ---------------------------------------------------------------------------
// For pdbunwrap.

bool program_arguments(int argc, char** argv, std::vector<std::string>* args,
                       std::string* err) {
  (void)err;
  args->assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  return true;
}

bool expand_file_argument(const std::string& arg,
                          std::vector<std::string>* files, std::string* err) {
  (void)err;
  files->push_back(arg);  // the shell has expanded it already
  return true;
}

bool windows_name_rules() { return false; }

bool slash_asks_for_help() { return false; }

ConsoleFacts console_facts() { return ConsoleFacts(); }

bool standard_output_file(FileHandle* file, bool* terminal, std::string* err) {
  (void)err;
  *file = STDOUT_FILENO;
  *terminal = isatty(STDOUT_FILENO) == 1;
  return true;
}

bool name_from_local(const std::string& stored, std::string* name,
                     std::string* err) {
  (void)err;
  *name = stored;
  return true;
}

bool open_database(const char* path, FileHandle* file, FileStamp* stamp,
                   std::string* err) {
  return open_source(path, file, stamp, err);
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

bool path_identity(const char* path, bool follow, FileId* id,
                   std::string* err) {
  err->clear();
  struct stat st;
  if ((follow ? stat(path, &st) : lstat(path, &st)) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) *err = PosixError(errno);
    return false;
  }
  *id = identity_of(st, -1, !follow && S_ISLNK(st.st_mode) ? "." : path);
  return true;
}

static bool resolved(const char* path, std::string* full, std::string* err) {
  char* result = realpath(path, nullptr);
  if (result == nullptr) {
    *err = PosixError(errno);
    return false;
  }
  *full = result;
  free(result);
  return true;
}

bool canonical_path(const char* path, bool follow, std::string* full,
                    std::string* err) {
  const std::string whole = path;
  const std::string::size_type slash = whole.find_last_of('/');
  const std::string leaf =
      slash == std::string::npos ? whole : whole.substr(slash + 1);
  if (follow || leaf.empty() || leaf == "." || leaf == "..")
    return resolved(path, full, err);
  const std::string folder =
      slash == std::string::npos ? "." : whole.substr(0, slash + 1);
  if (!resolved(folder.c_str(), full, err)) return false;
  if (full->back() != '/') *full += '/';
  *full += leaf;
  return true;
}

bool link_target(const char* path, std::string* target, std::string* err) {
  err->clear();
  std::vector<char> text(256);
  ssize_t n;
  while ((n = readlink(path, text.data(), text.size())) ==
         static_cast<ssize_t>(text.size()))
    text.resize(text.size() * 2);
  if (n < 0) {
    // Nothing there, or no link.
    if (errno != ENOENT && errno != EINVAL && errno != ENOTDIR)
      *err = PosixError(errno);
    return false;
  }
  if (n == 0) return false;  // no system makes an empty link
  target->assign(text.data(), static_cast<std::size_t>(n));
  const char* slash = strrchr(path, '/');
  if ((*target)[0] != '/' && slash != nullptr)
    target->insert(0, path, static_cast<std::size_t>(slash - path) + 1);
  return true;
}
