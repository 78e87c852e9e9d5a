// Win32 implementation of platform/output.h.
#include "platform/output.h"

#include <windows.h>

#include "core/temporary_name.h"
#include "platform/win32.h"

struct Output {
  HANDLE handle;  // INVALID_HANDLE_VALUE once closed for placing
  std::wstring path;
};

namespace {

// The output that an interrupt must remove.  The console control handler
// runs on a thread of its own, so it is shared under a lock; the handler
// keeps the lock until the process is gone, so that no new temporary file
// is made meanwhile.
SRWLOCK pending_lock = SRWLOCK_INIT;
Output* pending = nullptr;

void set_pending(Output* output) {
  AcquireSRWLockExclusive(&pending_lock);
  pending = output;
  ReleaseSRWLockExclusive(&pending_lock);
}

// Closes the output's handle, which the interrupt handler may be using.
bool close_output_handle(Output* output, std::string* err) {
  AcquireSRWLockExclusive(&pending_lock);
  const BOOL closed = CloseHandle(output->handle);
  const DWORD error = GetLastError();
  output->handle = INVALID_HANDLE_VALUE;
  ReleaseSRWLockExclusive(&pending_lock);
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
      AcquireSRWLockExclusive(&pending_lock);
      if (pending != nullptr) {
        // An open output shares no delete: it is marked through its own
        // handle, and goes with the process.
        FILE_DISPOSITION_INFO gone = {TRUE};
        if (pending->handle == INVALID_HANDLE_VALUE ||
            !SetFileInformationByHandle(pending->handle, FileDispositionInfo,
                                        &gone, sizeof gone))
          DeleteFileW(pending->path.c_str());
      }
      // The status the default handler gives, which not every Windows
      // look-alike does.
      ExitProcess(STATUS_CONTROL_C_EXIT);
  }
  return FALSE;
}

bool create_output(std::uint64_t size, Output** output, FileHandle* file,
                   std::string* err) {
  const std::wstring* prefix;
  if (!folder_prefix(&prefix, err)) return false;
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring name;
    if (!to_wide(temporary_name(GetCurrentProcessId(), serial++).c_str(),
                 &name, err))
      return false;
    Output* made = new Output{INVALID_HANDLE_VALUE, *prefix + name};
    // Registered before it exists, so that no moment has the file and not
    // the handler's knowledge of it.
    set_pending(made);
    // Shared for no delete, so that a run clearing what ended runs left
    // cannot take it for one; DELETE lets the interrupt handler mark it.
    made->handle = CreateFileW(
        made->path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
        FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    DWORD error = GetLastError();
    if (made->handle == INVALID_HANDLE_VALUE) {
      set_pending(nullptr);
      delete made;
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      *err = windows_error(error);
      return false;
    }
    // Room for the whole database first, so that a full disk fails here;
    // a volume that cannot reserve just grows the file as it is written.
    FILE_ALLOCATION_INFO room;
    room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (size > 0 &&
        !SetFileInformationByHandle(made->handle, FileAllocationInfo, &room,
                                    sizeof room)) {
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
  }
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

// The output is hidden while it is written; the database gets what a new
// file normally has.  Zero times leave the times as they are.
bool unhide(HANDLE file, std::string* err) {
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
  if (!SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) {
    *err = last_error();
    return false;
  }
  return true;
}

}  // namespace

PlaceResult place_output(Output* output, const char* name, std::string* err) {
  std::wstring path;
  if (!full_path(name, &path, err) || !unhide(output->handle, err))
    return PlaceResult::kFailed;
  // Closed first, so that a failed close fails the file before it has a
  // name; the interrupt handler still knows it by its temporary name.
  if (!close_output_handle(output, err)) return PlaceResult::kFailed;
  if (!MoveFileExW(output->path.c_str(), path.c_str(), 0)) {
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
      return PlaceResult::kTargetExists;
    *err = windows_error(error);
    return PlaceResult::kFailed;
  }
  set_pending(nullptr);
  delete output;
  return PlaceResult::kDone;
}

bool replace_with_output(Output* output, const char* name, std::string* err) {
  std::wstring path;
  bool ok = full_path(name, &path, err);
  // The data on the disk before the name: a power cut then leaves the
  // earlier database or this one, never an empty file.  The flush needs a
  // handle that may write; place_output() closed the first one, after it
  // had made the file visible.
  if (ok && output->handle == INVALID_HANDLE_VALUE) {
    output->handle = CreateFileW(output->path.c_str(), GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
    if (output->handle == INVALID_HANDLE_VALUE) {
      *err = last_error();
      ok = false;
    }
  }
  if (ok && !FlushFileBuffers(output->handle)) {
    *err = last_error();
    ok = false;
  }
  if (ok) ok = close_output_handle(output, err);
  if (ok && !MoveFileExW(output->path.c_str(), path.c_str(),
                         MOVEFILE_REPLACE_EXISTING)) {
    *err = last_error();
    ok = false;
  }
  if (!ok) {
    drop_output(output, err);
    return false;
  }
  set_pending(nullptr);
  delete output;
  return true;
}

bool discard_output(Output* output, std::string* err) {
  set_pending(nullptr);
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
  delete output;
  return ok;
}
