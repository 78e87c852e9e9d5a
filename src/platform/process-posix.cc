// POSIX implementation of platform/process.h.
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "core/temporary_name.h"
#include "platform/posix.h"

void set_up_process() {
  static bool set_up = false;
  if (set_up) return;
  set_up = true;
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

bool program_arguments(int argc, char** argv, std::vector<std::string>* args,
                       std::string* err) {
  (void)err;
  args->assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  return true;
}

bool slash_asks_for_help() { return false; }

ConsoleFacts console_facts() { return ConsoleFacts(); }

bool standard_output_file(FileHandle* file, bool* terminal, std::string* err) {
  (void)err;
  *file = STDOUT_FILENO;
  *terminal = isatty(STDOUT_FILENO) == 1;
  return true;
}

std::string standard_output_error(int error_number) {
  return posix_error(error_number);
}

// The folder lock is tried every 10 ms, a blocking flock() could not be
// timed without a signal; after a second of that, the run says that it
// waits.
constexpr useconds_t kTryInterval = 10000;

static double seconds_since(const struct timespec& start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

FolderLock lock_working_folder(void (*waiting)(), std::string* err) {
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // A folder that may not be read cannot be locked; the search then says
    // what is wrong with it.
    if (errno == EACCES) return FolderLock::kUnlocked;
    *err = posix_error(errno);
    return FolderLock::kFailed;
  }
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool told = false;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const int error_number = errno;
    if (error_number != EWOULDBLOCK && error_number != EINTR) {
      close(fd);
      if (locks_unsupported(error_number)) return FolderLock::kUnlocked;
      *err = posix_error(error_number);
      return FolderLock::kFailed;
    }
    const double waited = seconds_since(start);
    if (waited >= kFolderWaitSeconds) {
      close(fd);
      return FolderLock::kBusy;
    }
    if (waited >= 1 && !told) {
      waiting();
      told = true;
    }
    usleep(kTryInterval);
  }
  // The descriptor stays open: the lock is held until the process ends.
  return FolderLock::kHeld;
}

// Whether the process `pid` may still run on this machine: a run of a build
// that took no lock on its file is known by that alone.  This run has made
// no temporary file yet, so one named after it is an ended run's that had
// its number.
static bool may_be_running(unsigned long pid) {
  const pid_t process = static_cast<pid_t>(pid);
  if (process <= 0 || static_cast<unsigned long>(process) != pid ||
      process == getpid())
    return false;
  return kill(process, 0) == 0 || errno == EPERM;
}

static bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void clear_leftovers(bool (*spare)(const std::string& name),
                     std::vector<Leftover>* leftovers) {
  std::string err;
  // A folder that cannot be read is left as it is; the search says why.
  FolderWalk walk;
  if (!walk.start(&err)) return;
  FolderEntry entry;
  while (walk.next(&entry)) {
    unsigned long pid;
    if (!parse_temporary_name(entry.name, &pid) || may_be_running(pid) ||
        (spare != nullptr && spare(entry.name)))
      continue;
    const char* name = entry.name.c_str();
    // Open for writing too: NFS locks a file exclusively only then.  A
    // file that its source made read-only is locked through a read.
    constexpr int kFlags = O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    struct stat opened;
    int fd = open_plain(name, O_RDWR | kFlags, &opened);
    if (fd < 0 && errno == EACCES)
      fd = open_plain(name, O_RDONLY | kFlags, &opened);
    if (fd < 0) {
      if (errno != 0 && errno != ENOENT)
        leftovers->push_back(Leftover{entry.name, posix_error(errno)});
      continue;
    }
    // A live run holds the lock of its file, on this machine or another
    // one that shares the volume; where no lock can be had, nothing tells
    // that the file is dead, and it stays.  The name is looked up again
    // once the lock is had: unlink() takes a name, and the file locked must
    // still be the one it names.
    struct stat locked;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && lstat(name, &locked) == 0 &&
        same_file(locked, opened))
      leftovers->push_back(
          Leftover{entry.name, unlink(name) == 0 ? "" : posix_error(errno)});
    close(fd);  // nothing was written through it: its close loses nothing
  }
}
