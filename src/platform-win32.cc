// Win32 implementation of platform.h.
#include "platform.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace {

// The system's text for `error`, without its closing period and line end so
// that it reads like the POSIX messages.
std::string WindowsError(DWORD error) {
  char text[512];
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text,
      nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == ' ' || text[length - 1] == '.'))
    --length;
  if (length == 0) {
    std::snprintf(text, sizeof text, "Windows error %lu",
                  static_cast<unsigned long>(error));
    return text;
  }
  return std::string(text, length);
}

std::string LastError() { return WindowsError(GetLastError()); }

HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

FileHandle AsFile(HANDLE handle) {
  return reinterpret_cast<FileHandle>(handle);
}

void Fill(const WIN32_FIND_DATAA& found, FindData* data) {
  data->name = found.cFileName;
  data->directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void SetIdentity(const BY_HANDLE_FILE_INFORMATION& info, FileId* id) {
  id->volume = info.dwVolumeSerialNumber;
  id->index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

}  // namespace

struct Search {
  HANDLE handle;
};

bool find_first(const char* pattern, Search** search, FindData* data,
                std::string* err) {
  err->clear();
  WIN32_FIND_DATAA found;
  HANDLE handle = FindFirstFileA(pattern, &found);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) *err = WindowsError(error);
    return false;
  }
  *search = new Search{handle};
  Fill(found, data);
  return true;
}

bool find_next(Search* search, FindData* data, std::string* err) {
  err->clear();
  WIN32_FIND_DATAA found;
  if (!FindNextFileA(search->handle, &found)) {
    DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES) *err = WindowsError(error);
    return false;
  }
  Fill(found, data);
  return true;
}

void find_close(Search* search) {
  FindClose(search->handle);
  delete search;
}

bool query_file_size(const char* name, std::uint64_t* size, std::string* err) {
  HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *err = LastError();
    return false;
  }
  // A directory cannot be opened this way (that needs backup semantics),
  // so what is open here is a file.  All ones in the low word is also a
  // valid size; only the error code tells a failure from it.
  bool ok = false;
  SetLastError(NO_ERROR);
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  DWORD error = GetLastError();
  if (low == INVALID_FILE_SIZE && error != NO_ERROR) {
    *err = WindowsError(error);
  } else {
    *size = (std::uint64_t{high} << 32) | low;
    ok = true;
  }
  if (!CloseHandle(file) && ok) {
    *err = LastError();
    ok = false;
  }
  return ok;
}

bool open_source(const char* name, FileHandle* file, std::string* err) {
  HANDLE handle = CreateFileA(name, GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *err = LastError();
    return false;
  }
  *file = AsFile(handle);
  return true;
}

namespace {

// The temporary file that an interrupt must remove.  The console control
// handler runs on a thread of its own, so the name and the flag are shared
// under a lock; the handler keeps the lock until the process is gone, so
// that no new temporary file is made meanwhile.
char pending_temporary[64];
bool have_pending_temporary = false;
CRITICAL_SECTION pending_lock;
bool cleanup_installed = false;

BOOL WINAPI RemovePendingOnInterrupt(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      EnterCriticalSection(&pending_lock);
      if (have_pending_temporary) DeleteFileA(pending_temporary);
      // The status the default handler gives, which not every Windows
      // look-alike does.
      ExitProcess(STATUS_CONTROL_C_EXIT);
  }
  return FALSE;
}

bool InstallInterruptCleanup(std::string* err) {
  if (cleanup_installed) return true;
  InitializeCriticalSection(&pending_lock);
  if (!SetConsoleCtrlHandler(RemovePendingOnInterrupt, TRUE)) {
    *err = LastError();
    DeleteCriticalSection(&pending_lock);
    return false;
  }
  cleanup_installed = true;
  return true;
}

}  // namespace

bool create_temporary(FileHandle* file, std::string* name, std::string* err) {
  if (!InstallInterruptCleanup(err)) return false;
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    EnterCriticalSection(&pending_lock);
    // A leading dot: the search passes over it, and no pattern ends so.
    std::snprintf(pending_temporary, sizeof pending_temporary,
                  ".pdbwrap-%lu-%u.tmp",
                  static_cast<unsigned long>(GetCurrentProcessId()), serial++);
    // FILE_SHARE_DELETE lets the interrupt handler remove the file while
    // this thread still has it open.
    HANDLE handle =
        CreateFileA(pending_temporary, GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = GetLastError();
    have_pending_temporary = handle != INVALID_HANDLE_VALUE;
    if (have_pending_temporary) *name = pending_temporary;
    LeaveCriticalSection(&pending_lock);
    if (handle != INVALID_HANDLE_VALUE) {
      *file = AsFile(handle);
      return true;
    }
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      *err = WindowsError(error);
      return false;
    }
  }
  *err = "no free name for a temporary file";
  return false;
}

void forget_temporary() {
  if (!cleanup_installed) return;
  EnterCriticalSection(&pending_lock);
  have_pending_temporary = false;
  LeaveCriticalSection(&pending_lock);
}

std::int64_t read_file(FileHandle file, void* buffer, std::size_t size,
                       std::string* err) {
  DWORD wanted = static_cast<DWORD>(
      std::min<std::size_t>(size, std::size_t{1} << 30));
  DWORD got = 0;
  if (!ReadFile(AsHandle(file), buffer, wanted, &got, nullptr)) {
    *err = LastError();
    return -1;
  }
  return got;
}

bool write_file(FileHandle file, const void* data, std::size_t size,
                std::string* err) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD wanted = static_cast<DWORD>(
        std::min<std::size_t>(size, std::size_t{1} << 30));
    DWORD written = 0;
    if (!WriteFile(AsHandle(file), p, wanted, &written, nullptr)) {
      *err = LastError();
      return false;
    }
    if (written == 0) {  // a disk file never stops short without an error
      *err = WindowsError(ERROR_WRITE_FAULT);
      return false;
    }
    p += written;
    size -= written;
  }
  return true;
}

std::int64_t copy_file_data(FileHandle, FileHandle, std::uint64_t,
                            std::string*) {
  // No call copies between two open handles here; the writer's own loop
  // does it.
  return kCopyUnsupported;
}

bool close_file(FileHandle file, std::string* err) {
  if (!CloseHandle(AsHandle(file))) {
    *err = LastError();
    return false;
  }
  return true;
}

bool file_identity(FileHandle file, FileId* id, std::string* err) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(AsHandle(file), &info)) {
    *err = LastError();
    return false;
  }
  SetIdentity(info, id);
  return true;
}

bool name_identity(const char* name, FileId* id, std::string* err) {
  err->clear();
  // No access asked, so nobody's sharing mode bars the query; backup
  // semantics open a directory too, and a reparse point is not followed.
  HANDLE handle = CreateFileA(
      name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      *err = WindowsError(error);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(handle, &info) != 0;
  if (ok)
    SetIdentity(info, id);
  else
    *err = LastError();
  CloseHandle(handle);
  return ok;
}

RenameResult rename_no_replace(const char* from, const char* to,
                               std::string* err) {
  if (MoveFileExA(from, to, 0)) return RenameResult::kDone;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
    return RenameResult::kTargetExists;
  *err = WindowsError(error);
  return RenameResult::kFailed;
}

bool rename_replace(const char* from, const char* to, std::string* err) {
  if (!MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) {
    *err = LastError();
    return false;
  }
  return true;
}

void remove_file(const char* name) { DeleteFileA(name); }

// ---------------------------------------------------------------------------
// For pdbunwrap.

#include <shellapi.h>

namespace {

// UTF-8 to UTF-16 and back, refusing anything that does not convert
// exactly.
bool UnwrapWide(const std::string& text, std::wstring* wide) {
  wide->clear();
  if (text.empty()) return true;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  wide->resize(static_cast<std::size_t>(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                             static_cast<int>(text.size()), &(*wide)[0], n) == n;
}

bool UnwrapNarrow(const std::wstring& wide, UINT code_page, DWORD flags,
                  std::string* text) {
  text->clear();
  if (wide.empty()) return true;
  BOOL lost = FALSE;
  // Only the ANSI code page can say that a character was lost; UTF-8
  // refuses a lone surrogate through its flag instead.
  BOOL* lost_flag = code_page == CP_UTF8 ? nullptr : &lost;
  const int n = WideCharToMultiByte(code_page, flags, wide.data(),
                                    static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, lost_flag);
  if (n <= 0 || lost) return false;
  text->resize(static_cast<std::size_t>(n));
  return WideCharToMultiByte(code_page, flags, wide.data(),
                             static_cast<int>(wide.size()), &(*text)[0], n,
                             nullptr, lost_flag) == n &&
         !lost;
}

}  // namespace

bool program_arguments(int argc, char** argv, std::vector<std::string>* args,
                       std::string* err) {
  (void)argc;
  (void)argv;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) {
    *err = LastError();
    return false;
  }
  args->clear();
  bool ok = true;
  for (int i = 1; i < count && ok; ++i) {
    std::string arg;
    ok = UnwrapNarrow(wide[i], CP_UTF8, WC_ERR_INVALID_CHARS, &arg);
    args->push_back(arg);
  }
  LocalFree(wide);
  if (!ok) *err = "an argument is not valid UTF-16";
  return ok;
}

bool windows_name_rules() { return true; }

bool name_from_local(const std::string& stored, std::string* name,
                     std::string* err) {
  // The name field holds the ANSI code page; it must come back the same
  // bytes, or the file would not be the one the database names.
  std::wstring wide;
  std::string back;
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, stored.data(),
                                    static_cast<int>(stored.size()), nullptr, 0);
  if (n > 0) {
    wide.resize(static_cast<std::size_t>(n));
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, stored.data(),
                        static_cast<int>(stored.size()), &wide[0], n);
  }
  if (n <= 0 ||
      !UnwrapNarrow(wide, CP_ACP, WC_NO_BEST_FIT_CHARS, &back) ||
      back != stored ||
      !UnwrapNarrow(wide, CP_UTF8, WC_ERR_INVALID_CHARS, name)) {
    *err = "cannot be read in the ANSI code page";
    return false;
  }
  return true;
}

bool seek_file(FileHandle file, std::uint64_t offset, std::string* err) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(AsHandle(file), position, nullptr, FILE_BEGIN)) {
    *err = LastError();
    return false;
  }
  return true;
}

bool absolute_path(const char* name, std::string* path, std::string* err) {
  std::wstring wide;
  if (!UnwrapWide(name, &wide)) {
    *err = "not valid UTF-8";
    return false;
  }
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) {
    *err = LastError();
    return false;
  }
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
  if (got == 0 || got >= n) {
    *err = LastError();
    return false;
  }
  full.resize(got);
  if (!UnwrapNarrow(full, CP_UTF8, WC_ERR_INVALID_CHARS, path)) {
    *err = "not valid UTF-16";
    return false;
  }
  return true;
}

bool change_folder(const char* folder, std::string* err) {
  std::wstring wide;
  if (!UnwrapWide(folder, &wide)) {
    *err = "not valid UTF-8";
    return false;
  }
  if (!SetCurrentDirectoryW(wide.c_str())) {
    *err = LastError();
    return false;
  }
  return true;
}
