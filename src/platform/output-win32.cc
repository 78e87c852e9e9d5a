// Win32 implementation of platform/output.h.
#include "platform/output.h"

#include <windows.h>

#include "core/temporary_name.h"
#include "platform/win32.h"

struct Output {
  HANDLE handle;  // INVALID_HANDLE_VALUE while closed for placing
  std::wstring path;
  // Neighbours among the outputs an interrupt must remove.
  Output* previous = nullptr;
  Output* next = nullptr;
};

namespace {

// The outputs that an interrupt must remove: every one made and not yet
// placed or discarded.  The console control handler runs on a thread of
// its own, so they are shared under a lock; the handler keeps the lock
// until the process is gone, so that no new temporary file is made
// meanwhile.
struct PendingLock {
  PendingLock() { InitializeCriticalSection(&section); }
  CRITICAL_SECTION section;
} pending_lock;
Output* pending = nullptr;

void lock_pending() { EnterCriticalSection(&pending_lock.section); }
void unlock_pending() { LeaveCriticalSection(&pending_lock.section); }

void add_pending(Output* output) {
  lock_pending();
  output->next = pending;
  if (pending != nullptr) pending->previous = output;
  pending = output;
  unlock_pending();
}

void remove_pending(Output* output) {
  lock_pending();
  if (output->previous != nullptr)
    output->previous->next = output->next;
  else if (pending == output)
    pending = output->next;
  if (output->next != nullptr) output->next->previous = output->previous;
  output->previous = output->next = nullptr;
  unlock_pending();
}

// Closes the output's handle, which the interrupt handler may be using.
bool close_output_handle(Output* output, std::string* err) {
  lock_pending();
  const BOOL closed = CloseHandle(output->handle);
  const DWORD error = GetLastError();
  output->handle = INVALID_HANDLE_VALUE;
  unlock_pending();
  if (!closed) *err = windows_error(error);
  return closed != FALSE;
}

}  // namespace

BOOL WINAPI remove_pending_on_interrupt(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      lock_pending();
      for (Output* output = pending; output != nullptr; output = output->next) {
        // An open output shares no delete: it is marked through its own
        // handle, and goes with the process.
        BOOLEAN gone = TRUE;
        if (output->handle == INVALID_HANDLE_VALUE ||
            !set_file_information(output->handle,
                                  FileInformation::kDisposition, &gone,
                                  sizeof gone))
          DeleteFileW(output->path.c_str());
      }
      // The status the default handler gives, which not every Windows
      // look-alike does.
      ExitProcess(STATUS_CONTROL_C_EXIT);
  }
  return FALSE;
}

bool create_output(std::uint64_t size, FileHandle source, Output** output,
                   FileHandle* file, std::string* err) {
  (void)source;  // the folder's inherited access decides
  const std::wstring* prefix;
  if (!folder_prefix(&prefix, err)) return false;
  static unsigned serial = 0;
  // Every serial in turn before giving up: a name taken by what no run
  // clears (a folder, a file held from another machine) only moves it on.
  const unsigned first = serial;
  do {
    std::wstring name;
    if (!to_wide(temporary_name(GetCurrentProcessId(), serial++).c_str(),
                 &name, err))
      return false;
    Output* made = new Output{INVALID_HANDLE_VALUE, *prefix + name};
    // Registered before it exists, so that no moment has the file and not
    // the handler's knowledge of it.
    add_pending(made);
    // Shared for no delete, so that a run clearing what ended runs left
    // cannot take it for one; DELETE lets the interrupt handler mark it.
    // Made under the lock: the handler cannot delete by name a file open
    // whose handle it does not yet know.
    lock_pending();
    made->handle = CreateFileW(
        made->path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
        FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    DWORD error = GetLastError();
    unlock_pending();
    if (made->handle == INVALID_HANDLE_VALUE) {
      remove_pending(made);
      delete made;
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      *err = windows_error(error);
      return false;
    }
    // Room for the whole database first, so that a full disk fails here;
    // a volume that cannot reserve just grows the file as it is written.
    LARGE_INTEGER room;
    room.QuadPart = static_cast<LONGLONG>(size);
    if (size > 0 &&
        !set_file_information(made->handle, FileInformation::kAllocation,
                              &room, sizeof room)) {
      error = GetLastError();
      if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_PARAMETER &&
          error != ERROR_INVALID_FUNCTION &&
          error != ERROR_CALL_NOT_IMPLEMENTED) {
        *err = windows_error(error);
        drop_output(made, err);
        return false;
      }
    }
    *output = made;
    *file = as_file(made->handle);
    return true;
  } while (serial != first);
  *err = "no free name for a temporary file";
  return false;
}

bool output_identity(Output* output, FileId* id, std::string* err) {
  if (!identity_of(output->handle, id, err)) return false;
#if defined(PDBWRAP_TEST_RENAMED_IDENTITIES)
  // Test build only: a volume whose file numbers change on a rename, as
  // FAT's do.
  id->index ^= std::uint64_t{1} << 63;
#endif
  return true;
}

namespace {

// The output is hidden while it is written and while it waits to replace;
// the database gets what a new file normally has.  Zero times leave the
// times as they are.
bool set_attributes(HANDLE file, DWORD attributes, std::string* err) {
  BasicInformation basic = {};
  basic.attributes = attributes;
  if (!set_file_information(file, FileInformation::kBasic, &basic,
                            sizeof basic)) {
    *err = last_error();
    return false;
  }
  return true;
}

}  // namespace

PlaceResult place_output(Output* output, const char* name, std::string* err) {
  std::wstring path;
  if (!full_path(name, &path, err) ||
      !set_attributes(output->handle, FILE_ATTRIBUTE_ARCHIVE, err))
    return PlaceResult::kFailed;
  // Closed first, so that a failed close fails the file before it has a
  // name; the interrupt handler still knows it by its temporary name.
  if (!close_output_handle(output, err)) return PlaceResult::kFailed;
  if (!MoveFileExW(output->path.c_str(), path.c_str(),
                   MOVEFILE_WRITE_THROUGH)) {
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
      return PlaceResult::kTargetExists;
    *err = windows_error(error);
    return PlaceResult::kFailed;
  }
  remove_pending(output);
  delete output;
  return PlaceResult::kDone;
}

namespace {

// Opens again for writing, sharing no delete, the output that
// place_output() closed.  Under the lock, as in create_output().
bool reopen_output(Output* output, std::string* err) {
  lock_pending();
  output->handle = CreateFileW(output->path.c_str(), GENERIC_WRITE | DELETE,
                               FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                               nullptr);
  const DWORD error = GetLastError();
  unlock_pending();
  if (output->handle != INVALID_HANDLE_VALUE) return true;
  *err = windows_error(error);
  return false;
}

}  // namespace

std::size_t outputs_waiting_at_most() {
  // Each waiting output holds a handle, of the millions a process may hold.
  return 1024;
}

// No call starts the writing early.  An output that place_output() closed
// is opened again at once, so that while it waits a run clearing what
// ended runs left, of another machine too, cannot take it for one; a
// failure is told by make_durable().  Hidden again for the wait: an output
// left shown loses nothing.  One never offered its name is still open and
// hidden.
void start_writeback(Output* output) {
  if (output->handle != INVALID_HANDLE_VALUE) return;
  std::string told_later;
  if (reopen_output(output, &told_later))
    set_attributes(output->handle, FILE_ATTRIBUTE_HIDDEN, &told_later);
}

bool make_durable(Output* const* outputs, std::size_t count,
                  std::string* reasons) {
  // A flush of the whole volume needs a handle that only an administrator
  // may open: each file is flushed on its own, through a handle that may
  // write.
  for (std::size_t k = 0; k < count; ++k) {
    Output* output = outputs[k];
    if (output->handle == INVALID_HANDLE_VALUE &&
        !reopen_output(output, &reasons[k]))
      continue;
    if (!FlushFileBuffers(output->handle)) reasons[k] = last_error();
  }
  return false;
}

// Each move is written through to the disk before it returns.
bool make_names_durable(std::string*) { return true; }

bool open_existing(const char* name, EntryKind* kind, FileHandle* file,
                   FileStamp* stamp, std::string* err) {
  std::wstring path;
  if (!full_path(name, &path, err)) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      *err = windows_error(error);
      return false;
    }
    *kind = EntryKind::kNone;
    return true;
  }
  *kind = EntryKind::kOther;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return true;
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A link that leads nowhere, or a name gone since it was looked at.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return true;
    *err = windows_error(error);
    return false;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return true;
  }
  if (!file_stamp(as_file(handle), stamp, err)) {
    CloseHandle(handle);
    return false;
  }
  *file = as_file(handle);
  *kind = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT
              ? EntryKind::kLinkedFile
              : EntryKind::kPlainFile;
  return true;
}

bool replace_with_output(Output* output, const char* name, std::string* err) {
  std::wstring path;
  // Shown, and closed just before the move, which its handle would bar,
  // so that a failed close fails the file before it replaces anything.
  bool ok = full_path(name, &path, err) &&
            (output->handle == INVALID_HANDLE_VALUE ||
             (set_attributes(output->handle, FILE_ATTRIBUTE_ARCHIVE, err) &&
              close_output_handle(output, err)));
  if (ok && !MoveFileExW(output->path.c_str(), path.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *err = last_error();
    ok = false;
  }
  if (!ok) {
    drop_output(output, err);
    return false;
  }
  remove_pending(output);
  delete output;
  return true;
}

bool discard_output(Output* output, std::string* err) {
  // Its data is dropped: a close that reports lost data loses nothing.
  std::string lost;
  if (output->handle != INVALID_HANDLE_VALUE) close_output_handle(output, &lost);
  bool ok = true;
  if (!DeleteFileW(output->path.c_str())) {
    const DWORD error = GetLastError();
    std::string name;
    const std::size_t slash = output->path.rfind(L'\\');
    to_utf8(output->path.c_str() + slash + 1, &name);
    *err = "could not remove the temporary file " + name + ": " +
           windows_error(error);
    ok = false;
  }
  // Known to the interrupt handler until the file is gone.
  remove_pending(output);
  delete output;
  return ok;
}
