// POSIX implementation of platform/output.h.
#include "platform/output.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <atomic>

#include "core/temporary_name.h"
#include "platform/posix.h"

// The named temporary files an interrupt must remove, one slot for each
// output that may wait at once.  Written before a file is created and read
// by the signal handler, so kept in plain static storage.
constexpr int kPendingSlots = 1024;
static char pending_names[kPendingSlots][64];
static volatile sig_atomic_t pending_in_use[kPendingSlots];

void remove_pending_and_die(int sig) {
  for (int slot = 0; slot < kPendingSlots; ++slot)
    if (pending_in_use[slot]) unlink(pending_names[slot]);
  signal(sig, SIG_DFL);
  raise(sig);
}

// The slots not in use, taken from the back.
static int free_slots[kPendingSlots];
static int free_slot_count = -1;

static int take_slot() {
  if (free_slot_count < 0) {
    for (int k = 0; k < kPendingSlots; ++k)
      free_slots[k] = kPendingSlots - 1 - k;
    free_slot_count = kPendingSlots;
  }
  return free_slot_count > 0 ? free_slots[--free_slot_count] : -1;
}

static void give_back_slot(int slot) {
  pending_in_use[slot] = 0;
  free_slots[free_slot_count++] = slot;
}

struct Output {
  int fd = -1;
  // Empty for an unnamed file; else the hidden name it is written under.
  std::string name;
  // The pending slot of that name, or -1.
  int slot = -1;
  // A second descriptor, holding the file's lock once `fd` is closed.
  int held = -1;
};

// Claims a free hidden name, temporary_name(), by `make`, which returns
// 0 or -1 with errno set, EEXIST for a name already taken.  The name is
// pending, for an interrupt to remove, from just before it is made.  The
// serial moves on only past a name that is taken, so that the names of
// placed files are used again: the directory then finds and frees the same
// slots each time.
template <typename Make>
static bool claim_temporary_name(Make make, Output* output, std::string* err) {
  static const unsigned long pid = static_cast<unsigned long>(getpid());
  static unsigned serial = 0;
  const int slot = take_slot();
  if (slot < 0) {
    *err = "too many temporary files at once";
    return false;
  }
  char* pending = pending_names[slot];
  // Every serial in turn before giving up: a name taken by what no run
  // clears (a folder, a file held from another machine) only moves it on.
  const unsigned first = serial;
  do {
    const std::string candidate = temporary_name(pid, serial);
    memcpy(pending, candidate.c_str(), candidate.size() + 1);
    // The handler must see the whole name once it sees the slot in use.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending_in_use[slot] = 1;
    if (make(pending) == 0) {
      output->name = pending;
      output->slot = slot;
      return true;
    }
    pending_in_use[slot] = 0;
    if (errno != EEXIST) {
      give_back_slot(slot);
      *err = posix_error(errno);
      return false;
    }
  } while (++serial != first);
  give_back_slot(slot);
  *err = "no free name for a temporary file";
  return false;
}

// The output's hidden name is gone, or is a database's now.
static void forget_temporary(Output* output) {
  output->name.clear();
  if (output->slot >= 0) give_back_slot(output->slot);
  output->slot = -1;
}

// Locks the output for as long as a descriptor of it is open, so that a run
// clearing what ended runs left can tell this one's file from theirs.  A
// volume that takes no locks is one where no run clears.
static bool hold_output(int fd, std::string* err) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 || locks_unsupported(errno))
    return true;
  *err = posix_error(errno);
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
static int open_unnamed(mode_t mode) {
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
  int fd = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC | O_NOCTTY, mode);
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
static int open_unnamed(mode_t) {
  errno = 0;
  return -1;
}
#endif

bool discard_output(Output* output, std::string* err) {
  bool ok = true;
  if (!output->name.empty() && unlink(output->name.c_str()) != 0) {
    *err = "could not remove the temporary file " + output->name + ": " +
           posix_error(errno);
    ok = false;
  }
  forget_temporary(output);
  // Closed, and the lock let go, only once the name is gone.  Its data is
  // dropped: a close that reports lost data loses nothing.
  if (output->fd >= 0) close(output->fd);
  if (output->held >= 0) close(output->held);
  delete output;
  return ok;
}

// The writer sends a database smaller than its 1 MiB buffer in one write.
constexpr std::uint64_t kOneWriteLimit = 1 << 20;

// Keeps the output `fd`, made with the source's mode less the umask, from
// more readers than the source `like` has: where the folder gave it another
// group (setgid), that group gets at most what the source gave others.
static bool narrow_access(int fd, const struct stat& like, std::string* err) {
  struct stat made;
  if (fstat(fd, &made) != 0) {
    *err = posix_error(errno);
    return false;
  }
  if (made.st_gid == like.st_gid) return true;
  const mode_t others_as_group = (like.st_mode & S_IRWXO) << 3;
  const mode_t wanted = made.st_mode & 07777 & ~(S_IRWXG & ~others_as_group);
  if (wanted == (made.st_mode & 07777)) return true;
  if (fchmod(fd, wanted) != 0) {
    *err = "could not keep its group from reading it: " + posix_error(errno);
    return false;
  }
  return true;
}

bool create_output(std::uint64_t size, FileHandle source, Output** output,
                   FileHandle* file, std::string* err) {
  struct stat like;
  if (fstat(static_cast<int>(source), &like) != 0) {
    *err = posix_error(errno);
    return false;
  }
  // As cp gives it: the permission bits alone, the umask taking its share.
  const mode_t mode = like.st_mode & 0777;
  Output* out = new Output;
  out->fd = open_unnamed(mode);
  if (out->fd < 0 && errno != 0) {
    *err = posix_error(errno);
    delete out;
    return false;
  }
  if (out->fd < 0) {
    int fd = -1;
    auto make = [&fd, mode](const char* name) {
      fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
      return fd >= 0 ? 0 : -1;
    };
    if (!claim_temporary_name(make, out, err)) {
      delete out;
      return false;
    }
    out->fd = fd;
    if (!hold_output(fd, err)) {
      drop_output(out, err);
      return false;
    }
  }
  if (!narrow_access(out->fd, like, err)) {
    drop_output(out, err);
    return false;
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
      *err = posix_error(errno);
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
    *err = posix_error(errno);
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
    *err = posix_error(errno);
    return PlaceResult::kFailed;
  }
  // Closed only once named: an unnamed file would be gone with its last
  // descriptor.  A close that reports lost data takes the name back; the
  // folder is locked, so the name is still this file's.
  forget_temporary(output);
  const int fd = output->fd;
  output->fd = -1;
  if (close(fd) != 0) {
    *err = posix_error(errno);
    if (unlink(name) != 0)
      *err += "; could not remove the incomplete " + std::string(name) +
              ": " + posix_error(errno);
    return PlaceResult::kFailed;
  }
  delete output;
  return PlaceResult::kDone;
}

std::size_t outputs_waiting_at_most() {
  // Each waiting output holds one descriptor; the rest of the run needs a
  // few more, and under a limit that leaves no room for them, one output
  // waits at most.  A soft limit below what the batch needs is raised
  // toward the hard one, once.
  constexpr rlim_t kOthers = 32;
  static std::size_t at_most = 0;
  if (at_most != 0) return at_most;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return at_most = 1;
  const rlim_t wanted = kPendingSlots + kOthers;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted &&
      (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > limit.rlim_cur)) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY
                          ? wanted
                          : std::min(wanted, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  rlim_t room = limit.rlim_cur == RLIM_INFINITY ? wanted : limit.rlim_cur;
  room = room > kOthers ? room - kOthers : 1;
  at_most = static_cast<std::size_t>(
      std::max<rlim_t>(1, std::min<rlim_t>(room, kPendingSlots)));
  return at_most;
}

#if defined(__linux__)
// Whether one syncfs() brings every file of the volume to the disk, cache
// flush and all, and reports a file whose data could not be written.  Only
// file systems known to do both are trusted; FUSE passes no syncfs to its
// server.  Kernels before 5.8 reported no writeback error from it.  Asked
// once: every output is made in the working folder.
static bool volume_flush_honoured(int fd) {
  static int honoured = -1;
  if (honoured >= 0) return honoured == 1;
  struct utsname system;
  int major = 0, minor = 0;
  struct statfs volume;
  honoured = 0;
  if (uname(&system) == 0 &&
      sscanf(system.release, "%d.%d", &major, &minor) == 2 &&
      (major > 5 || (major == 5 && minor >= 8)) && fstatfs(fd, &volume) == 0) {
    switch (static_cast<unsigned long>(volume.f_type)) {
      case 0xEF53:      // ext2, ext3, ext4
      case 0x58465342:  // XFS
      case 0x9123683E:  // Btrfs
        honoured = 1;
    }
  }
  return honoured == 1;
}
#endif

void start_writeback(Output* output) {
#if defined(__linux__)
  // Where each file is flushed on its own, its data is then mostly written
  // already; one flush of the volume writes it all in one sweep.
  if (!volume_flush_honoured(output->fd))
    sync_file_range(output->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)output;
#endif
}

// One file's data to the disk, or with `all` its metadata too.  A file
// that cannot be synced (EINVAL, EROFS) is one whose volume keeps nothing
// to lose.
static bool sync_data(int fd, std::string* reason, bool all = false) {
  int result;
  do {
    result = all ? fsync(fd) : fdatasync(fd);
  } while (result != 0 && errno == EINTR);
  if (result == 0 || errno == EINVAL || errno == EROFS) return true;
  *reason = posix_error(errno);
  return false;
}

bool make_durable(Output* const* outputs, std::size_t count,
                  std::string* reasons) {
#if defined(__linux__)
  // One flush of the volume costs less than a flush of each file, and the
  // more so the more files: the journal is written once.  A failed one
  // leaves each file to tell its own fate.
  if (count > 1 && volume_flush_honoured(outputs[0]->fd) &&
      syncfs(outputs[0]->fd) == 0)
    return true;
#endif
  for (std::size_t k = 0; k < count; ++k)
    sync_data(outputs[k]->fd, &reasons[k]);
  return false;
}

bool make_names_durable(std::string* err) {
  // The folder's own flush: its entries, and on a journaled volume the
  // journal that holds their changes.
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *err = posix_error(errno);
    return false;
  }
  const bool ok = sync_data(fd, err, true);
  close(fd);  // read only: its close loses nothing
  return ok;
}

bool open_existing(const char* name, EntryKind* kind, FileHandle* file,
                   FileStamp* stamp, std::string* err) {
  struct stat st;
  if (lstat(name, &st) != 0) {
    if (errno != ENOENT) {
      *err = posix_error(errno);
      return false;
    }
    *kind = EntryKind::kNone;
    return true;
  }
  const bool linked = S_ISLNK(st.st_mode);
  // Where a link leads is looked at before it is opened: opening a device
  // or a FIFO may do more than read it.
  if (linked && stat(name, &st) != 0 && errno != ENOENT && errno != ELOOP) {
    *err = posix_error(errno);
    return false;
  }
  *kind = EntryKind::kOther;
  if (!S_ISREG(st.st_mode)) return true;
  // Opened through what open_plain() looks at, so that a device that takes
  // the name meanwhile is not opened either.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  if (!linked) flags |= O_NOFOLLOW;
#if defined(O_NOATIME)
  int fd = open_plain(name, flags | O_NOATIME, &st);
  // Refused to one who neither owns the file nor is root.
  if (fd < 0 && errno == EPERM) fd = open_plain(name, flags, &st);
#else
  int fd = open_plain(name, flags, &st);
#endif
  if (fd < 0) {
    // Changed since it was looked at: gone, now a link, or no plain file.
    if (errno == 0 || errno == ENOENT || errno == ELOOP) return true;
    *err = posix_error(errno);
    return false;
  }
  set_stamp(st, fd, stamp);
  *file = fd;
  *kind = linked ? EntryKind::kLinkedFile : EntryKind::kPlainFile;
  return true;
}

bool replace_with_output(Output* output, const char* name, std::string* err) {
#if defined(__linux__) && defined(O_TMPFILE)
  if (output->name.empty()) {
    // rename() needs a name to move: a hidden one, taken only now.
    const int fd = output->fd;
    auto make = [fd](const char* temporary) {
      return link_unnamed(fd, temporary);
    };
    if (!hold_output(fd, err) || !claim_temporary_name(make, output, err)) {
      drop_output(output, err);
      return false;
    }
  }
#endif
  // Closed before the rename, so that a close reporting lost data (a
  // volume whose flush proves little) leaves the earlier file in place.  A
  // second descriptor keeps its lock until the rename: a run clearing
  // leftovers must not take it for one.
  output->held = fcntl(output->fd, F_DUPFD_CLOEXEC, 0);
  if (output->held < 0) {
    *err = posix_error(errno);
    drop_output(output, err);
    return false;
  }
  const int fd = output->fd;
  output->fd = -1;
  if (close(fd) != 0 || rename(output->name.c_str(), name) != 0) {
    *err = posix_error(errno);
    drop_output(output, err);
    return false;
  }
  forget_temporary(output);
  close(output->held);  // the data is on the disk: its close loses nothing
  delete output;
  return true;
}
