// Win32 implementation of platform.h.
//
// Every name is UTF-8 here and becomes UTF-16 for the wide calls; no name
// ever goes through an ANSI call, whose best-fit mapping can turn a name
// into a path ("x∕..∕evil.xm") or into the name of another file.  Names are
// also given to the system as "\\?\" + the working folder's full path +
// the name, so that "aux.bmp" or "nul.jpg" is the file of that name and
// never a device.
#include "platform/code_page.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/output.h"
#include "platform/process.h"
#include "platform/source.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "temporary_name.h"
#include "wildcard.h"

namespace {

// False when `wide` holds an unpaired surrogate, which no UTF-8 spells.
bool to_utf8(const wchar_t* wide, std::string* text) {
  text->clear();
  int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1,
                                   nullptr, 0, nullptr, nullptr);
  if (length <= 0) return false;
  text->resize(static_cast<std::size_t>(length));
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, &(*text)[0],
                          length, nullptr, nullptr) != length)
    return false;
  text->pop_back();
  return true;
}

// The system's text for `error` in UTF-8, as every message is inside the
// program, without its closing period and line end so that it reads like
// the POSIX messages.
std::string WindowsError(DWORD error) {
  wchar_t text[512];
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
      sizeof text / sizeof text[0], nullptr);
  while (length > 0 && (text[length - 1] == L'\r' ||
                        text[length - 1] == L'\n' ||
                        text[length - 1] == L' ' || text[length - 1] == L'.'))
    --length;
  text[length] = L'\0';
  std::string utf8;
  if (length == 0 || !to_utf8(text, &utf8))
    return "Windows error " + std::to_string(static_cast<unsigned long>(error));
  return utf8;
}

std::string last_error() { return WindowsError(GetLastError()); }

// What POSIX calls a write to a pipe whose reader has gone.
const char kBrokenPipe[] = "Broken pipe";

HANDLE as_handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

FileHandle as_file(HANDLE handle) {
  return reinterpret_cast<FileHandle>(handle);
}

bool to_wide(const char* text, std::wstring* wide, std::string* err) {
  wide->clear();
  if (*text == '\0') return true;
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1,
                                   nullptr, 0);
  if (length <= 0) {
    *err = last_error();
    return false;
  }
  wide->resize(static_cast<std::size_t>(length));
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &(*wide)[0],
                          length) != length) {
    *err = last_error();
    return false;
  }
  wide->pop_back();  // the terminator the call counted
  return true;
}

// `wide` in the ANSI code page, "?" for each character with no exact form
// there, which sets `*lost`.  False when the system cannot convert it.
// Under UTF-8 nothing can be lost, and the flags that tell a loss are
// refused there.
bool to_ansi(const std::wstring& wide, std::string* text, bool* lost) {
  text->clear();
  *lost = false;
  if (wide.empty()) return true;
  const UINT code_page = GetACP();
  const bool utf8 = code_page == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* stand_in = utf8 ? nullptr : "?";
  BOOL used = FALSE;
  BOOL* tell = utf8 ? nullptr : &used;
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(code_page, flags, wide.data(), size,
                                         nullptr, 0, stand_in, tell);
  if (length <= 0) return false;
  text->resize(static_cast<std::size_t>(length));
  used = FALSE;
  if (WideCharToMultiByte(code_page, flags, wide.data(), size, &(*text)[0],
                          length, stand_in, tell) != length)
    return false;
  *lost = used != FALSE;
  return true;
}

// "\\?\" and the working folder's full path with a closing backslash,
// taken on first use.  pdbunwrap -C changes folder before that, and
// change_folder() drops it, so it is always the folder the names are in.
std::wstring working_prefix;

bool folder_prefix(const std::wstring** prefix, std::string* err) {
  if (working_prefix.empty()) {
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::vector<wchar_t> buffer(size + 1);
    DWORD length = size == 0 ? 0 : GetCurrentDirectoryW(size + 1, buffer.data());
    if (length == 0 || length > size) {
      *err = last_error();
      return false;
    }
    std::wstring path(buffer.data(), length);
    if (path.compare(0, 4, L"\\\\?\\") == 0)
      working_prefix = path;
    else if (path.compare(0, 2, L"\\\\") == 0)
      working_prefix = L"\\\\?\\UNC\\" + path.substr(2);
    else
      working_prefix = L"\\\\?\\" + path;
    if (working_prefix.back() != L'\\') working_prefix += L'\\';
  }
  *prefix = &working_prefix;
  return true;
}

// The volumes hold names of at most 255 UTF-16 units; a longer one fails
// here, in those terms, where the system would say "file not found".
bool name_fits(const std::wstring& name, std::string* err) {
  if (name.size() <= 255) return true;
  *err = "the name is " + std::to_string(name.size()) +
         " characters long; a name holds at most 255";
  return false;
}

// The full name of the entry `name` of the working folder, as the wide
// calls take it.  A name with a folder part or a stream part is refused:
// the search never gives one, and none is ever made here.
bool full_path(const char* name, std::wstring* path, std::string* err) {
  if (std::strpbrk(name, "\\/:") != nullptr || *name == '\0') {
    *err = "not a plain file name";
    return false;
  }
  const std::wstring* prefix;
  std::wstring wide;
  if (!folder_prefix(&prefix, err) || !to_wide(name, &wide, err) ||
      !name_fits(wide, err))
    return false;
  *path = *prefix + wide;
  return true;
}

void set_identity(const BY_HANDLE_FILE_INFORMATION& info, FileId* id) {
  id->volume = info.dwVolumeSerialNumber;
  id->index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

// A FAT volume numbers a file by where its entry sits, so the number
// changes when a rename moves the entry: no identity there can be trusted.
bool trusted_identities(HANDLE file) {
  wchar_t system[MAX_PATH + 1];
  if (!GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr,
                                     nullptr, system, MAX_PATH + 1))
    return true;  // then the numbers are all the system tells
  return _wcsnicmp(system, L"FAT", 3) != 0 && _wcsicmp(system, L"exFAT") != 0;
}

bool identity_of(HANDLE file, FileId* id, std::string* err) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) {
    *err = last_error();
    return false;
  }
  set_identity(info, id);
#if defined(PDBWRAP_TEST_UNKNOWN_IDENTITIES)
  // Test build only: a volume that gives no file IDs.
  *id = FileId();
#endif
  if (!trusted_identities(file)) *id = FileId();
  return true;
}

// Opens the file at the full path `path`, failing for anything that is not
// on a disk (a device, a pipe) before a byte of it is read.
bool open_disk_path(const std::wstring& path, DWORD access, DWORD flags,
                    HANDLE* file, std::string* err) {
  HANDLE handle = CreateFileW(path.c_str(), access,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // ERROR_NO_SUCH_DEVICE, which mingw's headers lack: what Wine gives
    // for a socket, which is no disk file either.
    *err = error == 433 ? "not a regular file" : WindowsError(error);
    return false;
  }
  SetLastError(NO_ERROR);
  DWORD type = GetFileType(handle);
  DWORD error = GetLastError();
  if (type != FILE_TYPE_DISK) {
    *err = type == FILE_TYPE_UNKNOWN && error != NO_ERROR
               ? WindowsError(error)
               : "not a regular file";
    CloseHandle(handle);
    return false;
  }
  *file = handle;
  return true;
}

// Opens the file a source must be: the entry `name` of the working folder.
bool open_disk_file(const char* name, DWORD access, DWORD flags, HANDLE* file,
                    std::string* err) {
  std::wstring path;
  return full_path(name, &path, err) &&
         open_disk_path(path, access, flags, file, err);
}

}  // namespace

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
  if (!closed) *err = WindowsError(error);
  return closed != FALSE;
}

}  // namespace

void begin_run() {
  // Without the handler an interrupt leaves a temporary file behind; the
  // run itself can go on.
  SetConsoleCtrlHandler(remove_pending_on_interrupt, TRUE);
}

bool lock_working_folder(void (*waiting)(), bool* locked, std::string* err) {
  *locked = false;
  // A named mutex, named after the folder's volume and file index, held
  // until the process ends: the system releases it however the run ends,
  // nothing is left on the disk, and nothing bars other programs from the
  // folder.  Runs in one login session take turns.
  const std::wstring* prefix;
  if (!folder_prefix(&prefix, err)) return false;
  HANDLE folder = CreateFileW(
      prefix->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    *err = last_error();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  BOOL known = GetFileInformationByHandle(folder, &info);
  DWORD error = GetLastError();
  CloseHandle(folder);
  if (!known) {
    *err = WindowsError(error);
    return false;
  }
  wchar_t name[80];
  std::swprintf(name, sizeof name / sizeof name[0],
                L"Local\\pdbwrap-folder-%08lx-%08lx%08lx",
                static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) {
    *err = last_error();
    return false;
  }
  DWORD waited = WaitForSingleObject(mutex, 1000);
  if (waited == WAIT_TIMEOUT) {
    waiting();
    waited = WaitForSingleObject(mutex, INFINITE);
  }
  // An abandoned mutex is one whose run ended without letting go: ours now.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    *err = last_error();
    CloseHandle(mutex);
    return false;
  }
  *locked = true;
  return true;  // the handle stays open, and the mutex held, until exit
}

namespace {

// Whether the process `pid` may still run on this machine.
bool may_be_running(unsigned long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace

void clear_leftovers(bool (*spare)(const std::string& name),
                     std::vector<Leftover>* leftovers) {
  const std::wstring* prefix;
  std::string err;
  if (!folder_prefix(&prefix, &err)) return;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW((*prefix + L".pdbwrap-*.tmp").c_str(),
                                   FindExInfoStandard, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  // None, or a folder that cannot be read, which the search then tells.
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name;
    unsigned long pid;
    if ((found.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !to_utf8(found.cFileName, &name) ||
        !parse_temporary_name(name, &pid) || may_be_running(pid) ||
        (spare != nullptr && spare(name)))
      continue;
    // A live run, of another session or machine too, holds its output open
    // sharing no delete: then the removal fails, and the file stays.
    if (DeleteFileW((*prefix + found.cFileName).c_str())) {
      leftovers->push_back(Leftover{name, ""});
      continue;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_FILE_NOT_FOUND)
      leftovers->push_back(Leftover{name, WindowsError(error)});
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

struct Search {
  HANDLE handle;
  std::string pattern;
};

namespace {

// The search also matches 8.3 short names ("PHOTO~1.JPG" for
// "photo.jpgx"); only the long name decides.
bool take(const Search& search, const WIN32_FIND_DATAW& found,
          FindData* data) {
  if (!to_utf8(found.cFileName, &data->name)) {
    // No UTF-8 spells this name, so no call here could open it.
    data->name = "?";
    data->plain_file = false;
    return true;
  }
  if (!wildcard_match(search.pattern.c_str(), data->name.c_str()))
    return false;
  data->plain_file = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  return true;
}

// Moves on to the next entry that the long name matches.
bool next_match(Search* search, FindData* data, std::string* err) {
  WIN32_FIND_DATAW found;
  while (FindNextFileW(search->handle, &found)) {
    if (take(*search, found, data)) return true;
  }
  DWORD error = GetLastError();
  if (error != ERROR_NO_MORE_FILES) *err = WindowsError(error);
  return false;
}

}  // namespace

bool find_first(const char* pattern, Search** search, FindData* data,
                std::string* err) {
  err->clear();
  std::wstring path;
  if (!full_path(pattern, &path, err)) return false;
  WIN32_FIND_DATAW found;
  HANDLE handle = FindFirstFileW(path.c_str(), &found);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // No more files: seen where the only match is a dangling link.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES)
      *err = WindowsError(error);
    return false;
  }
  Search* started = new Search{handle, pattern};
  if (take(*started, found, data) || next_match(started, data, err)) {
    *search = started;
    return true;
  }
  find_close(started);
  return false;
}

bool find_next(Search* search, FindData* data, std::string* err) {
  err->clear();
  return next_match(search, data, err);
}

void find_close(Search* search) {
  FindClose(search->handle);
  delete search;
}

bool local_name(const char* name, std::string* local, std::string* err) {
  std::wstring wide;
  bool lost;
  if (!to_wide(name, &wide, err)) {
    *local = "?";
    return false;
  }
  if (!to_ansi(wide, local, &lost)) {
    *local = "?";
    *err = last_error();
    return false;
  }
  if (lost) {
    *err = "the name cannot be written in the code page " +
           std::to_string(GetACP());
    return false;
  }
  return true;
}

std::string local_text(const std::string& text) {
  if (text.empty() || GetACP() == CP_UTF8) return text;
  // Bytes that are not UTF-8 become U+FFFD, and so "?", like any other
  // character with no form in the code page.
  const int size = static_cast<int>(text.size());
  int wide_length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (wide_length <= 0) return text;
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0],
                          wide_length) != wide_length)
    return text;
  std::string local;
  bool lost;
  return to_ansi(wide, &local, &lost) ? local : text;
}

std::size_t whole_character_length(const char* text, std::size_t limit) {
  // Where the ANSI code page is UTF-8 (a choice of Windows 10 and later),
  // a character is a lead byte and its continuation bytes.
  const bool utf8 = GetACP() == CP_UTF8;
  std::size_t end = 0;
  while (end < limit && text[end] != '\0') {
    const BYTE lead = static_cast<BYTE>(text[end]);
    std::size_t width = 1;
    if (utf8) {
      while ((static_cast<BYTE>(text[end + width]) & 0xC0) == 0x80 &&
             (lead & 0xC0) == 0xC0 && width < 4)
        ++width;
    } else if (IsDBCSLeadByteEx(CP_ACP, lead) && text[end + 1] != '\0') {
      width = 2;
    }
    if (end + width > limit) break;
    end += width;
  }
  return end;
}

bool query_file_size(const char* name, std::uint64_t* size, std::string* err) {
  HANDLE file;
  if (!open_disk_file(name, FILE_READ_ATTRIBUTES, 0, &file, err)) return false;
  LARGE_INTEGER length;
  bool ok = GetFileSizeEx(file, &length) != 0;
  if (ok)
    *size = static_cast<std::uint64_t>(length.QuadPart);
  else
    *err = last_error();
  if (!CloseHandle(file) && ok) {
    *err = last_error();
    ok = false;
  }
  return ok;
}

namespace {

// Stamps a source just opened; closes it when that fails.
bool stamp_opened(HANDLE handle, FileHandle* file, FileStamp* stamp,
                  std::string* err) {
  if (!file_stamp(as_file(handle), stamp, err)) {
    CloseHandle(handle);
    return false;
  }
  *file = as_file(handle);
  return true;
}

}  // namespace

bool open_source(const char* name, FileHandle* file, FileStamp* stamp,
                 std::string* err) {
  HANDLE handle;
  return open_disk_file(name, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN,
                        &handle, err) &&
         stamp_opened(handle, file, stamp, err);
}

bool file_stamp(FileHandle file, FileStamp* stamp, std::string* err) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(as_handle(file), &info)) {
    *err = last_error();
    return false;
  }
  set_identity(info, &stamp->id);
  stamp->size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  stamp->modified =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime}
                                 << 32) |
                                info.ftLastWriteTime.dwLowDateTime);
  // The change time is not in the older record; where the system cannot
  // give it, the other fields must do.
  FILE_BASIC_INFO basic;
  stamp->changed = GetFileInformationByHandleEx(as_handle(file), FileBasicInfo,
                                                &basic, sizeof basic)
                       ? basic.ChangeTime.QuadPart
                       : 0;
  return true;
}

namespace {

// Identity of the entry at the full path `path`, or of what a link there
// leads to when `follow`.  No access is asked, so nobody's sharing mode bars
// the query; backup semantics open a directory too.  False with `err` empty
// when there is no such entry.
bool identity_at(const std::wstring& path, bool follow, FileId* id,
                 std::string* err) {
  HANDLE handle = CreateFileW(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      *err = WindowsError(error);
    return false;
  }
  const bool ok = identity_of(handle, id, err);
  CloseHandle(handle);
  return ok;
}

}  // namespace

bool name_identity(const char* name, FileId* id, std::string* err) {
  err->clear();
  std::wstring path;
  return full_path(name, &path, err) && identity_at(path, false, id, err);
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
      *err = WindowsError(error);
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
        *err = WindowsError(error);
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
    *err = WindowsError(error);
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
           WindowsError(error);
    ok = false;
  }
  delete output;
  return ok;
}

bool stored_name(const char* name, std::string* stored, std::string* err) {
  err->clear();
  std::wstring path;
  if (!full_path(name, &path, err)) return false;
  // The search gives the long name, also for an 8.3 alias.
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      *err = WindowsError(error);
    return false;
  }
  FindClose(search);
  if (!to_utf8(found.cFileName, stored)) {
    *err = "the folder stores it under a name that is not valid UTF-16";
    return false;
  }
  return true;
}

std::int64_t read_file(FileHandle file, void* buffer, std::size_t size,
                       std::string* err) {
  DWORD wanted = static_cast<DWORD>(
      std::min<std::size_t>(size, std::size_t{1} << 30));
  DWORD got = 0;
  if (!ReadFile(as_handle(file), buffer, wanted, &got, nullptr)) {
    *err = last_error();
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
    if (!WriteFile(as_handle(file), p, wanted, &written, nullptr)) {
      const DWORD error = GetLastError();
      // Only standard output can be a pipe; its reader gone reads as the
      // report's own failure does.
      *err = error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
                     error == ERROR_PIPE_NOT_CONNECTED
                 ? kBrokenPipe
                 : WindowsError(error);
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

std::int64_t copy_file_data(FileHandle, FileHandle, std::uint64_t, bool*,
                            std::string*) {
  // No call copies between two open handles here; the writer's own loop
  // does it.
  return kCopyUnsupported;
}

bool close_file(FileHandle file, std::string* err) {
  if (!CloseHandle(as_handle(file))) {
    *err = last_error();
    return false;
  }
  return true;
}

std::string standard_output_error(int error_number) {
  // The C runtime turns a write to a pipe whose reader has gone into
  // EINVAL (from ERROR_NO_DATA on Windows, ERROR_PIPE_NOT_CONNECTED under
  // Wine) or EPIPE (from ERROR_BROKEN_PIPE).
  if (error_number == EPIPE ||
      (error_number == EINVAL &&
       GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE))
    return kBrokenPipe;
  return std::strerror(error_number);
}

// ---------------------------------------------------------------------------
// For pdbunwrap.

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

namespace {

// Whether the system takes `path` as it is, unparsed: "\\?\..." or "\\.\...".
bool verbatim_path(const std::wstring& path) {
  return path.compare(0, 4, L"\\\\?\\") == 0 ||
         path.compare(0, 4, L"\\\\.\\") == 0;
}

// `path` made whole as the system reads it, behind "\\?\" (or "\\?\UNC\"
// for a share), so that the wide calls take it without the length limit.
bool whole_path(const std::wstring& path, std::wstring* full,
                std::string* err) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) {
    *err = last_error();
    return false;
  }
  std::vector<wchar_t> buffer(size + 1);
  const DWORD length =
      GetFullPathNameW(path.c_str(), size + 1, buffer.data(), nullptr);
  if (length == 0 || length > size) {
    *err = last_error();
    return false;
  }
  full->assign(buffer.data(), length);
  if (full->compare(0, 2, L"\\\\") == 0) {
    if (!verbatim_path(*full)) *full = L"\\\\?\\UNC\\" + full->substr(2);
  } else {
    *full = L"\\\\?\\" + *full;
  }
  return true;
}

// The folder part of `path` (up to its last separator, the current folder
// when there is none) made whole, with a closing backslash.
bool whole_folder(const std::wstring& path, std::wstring::size_type cut,
                  std::wstring* folder, std::string* err) {
  if (verbatim_path(path) && cut != std::wstring::npos) {
    *folder = path.substr(0, cut + 1);
    return true;
  }
  const std::wstring part =
      cut == std::wstring::npos ? L"." : path.substr(0, cut + 1) + L".";
  if (!whole_path(part, folder, err)) return false;
  if (folder->back() != L'\\') *folder += L'\\';
  return true;
}

std::wstring::size_type last_separator(const std::wstring& path) {
  return path.find_last_of(L"\\/:");
}

// `path` as a full path behind "\\?\".  Only the folder part is made
// whole by the system: the last part is taken as it is, so that "com1.pdb"
// or "nul" is the entry of that name and never a device, as the names of
// the working folder are.  A path given as "\\?\..." or "\\.\..." is left
// as it is (a device is then refused as no disk file).
bool long_path(const char* path, std::wstring* full, std::string* err) {
  std::wstring wide;
  if (!to_wide(path, &wide, err)) return false;
  if (verbatim_path(wide)) {
    *full = wide;
    return true;
  }
  const std::wstring::size_type cut = last_separator(wide);
  const std::wstring last =
      cut == std::wstring::npos ? wide : wide.substr(cut + 1);
  if (last.empty() || last == L"." || last == L"..")
    return whole_path(wide, full, err);
  if (!name_fits(last, err) || !whole_folder(wide, cut, full, err))
    return false;
  *full += last;
  return true;
}

}  // namespace

bool program_arguments(int argc, char** argv, std::vector<std::string>* args,
                       std::string* err) {
  (void)argc;
  (void)argv;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) {
    *err = last_error();
    return false;
  }
  args->clear();
  bool ok = true;
  for (int i = 1; i < count && ok; ++i) {
    std::string arg;
    ok = to_utf8(wide[i], &arg);
    args->push_back(arg);
  }
  LocalFree(wide);
  if (!ok) *err = "an argument holds a lone surrogate, which no name can";
  return ok;
}

bool expand_file_argument(const std::string& arg,
                          std::vector<std::string>* files, std::string* err) {
  const std::string::size_type cut = arg.find_last_of("\\/:");
  const std::string folder = cut == std::string::npos ? "" : arg.substr(0, cut + 1);
  const std::string pattern = arg.substr(folder.size());
  if (pattern.find_first_of("*?") == std::string::npos ||
      folder.find_first_of("*?") != std::string::npos) {
    files->push_back(arg);
    return true;
  }
  // Every entry of the folder, each matched here by its long name: the
  // system's own match also takes short names, and "?" or case by rules
  // of its own.
  std::wstring wide, search_path;
  if (!to_wide(arg.c_str(), &wide, err) ||
      !whole_folder(wide, last_separator(wide), &search_path, err))
    return false;
  search_path += L'*';
  WIN32_FIND_DATAW found;
  HANDLE search =
      FindFirstFileExW(search_path.c_str(), FindExInfoStandard, &found,
                       FindExSearchNameMatch, nullptr, 0);
  std::vector<std::string> matches;
  DWORD error = ERROR_NO_MORE_FILES;
  if (search == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) error = ERROR_NO_MORE_FILES;
  } else {
    do {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      std::string name;
      if (!to_utf8(found.cFileName, &name) ||
          !wildcard_match(pattern.c_str(), name.c_str()))
        continue;
      matches.push_back(folder + name);
    } while (FindNextFileW(search, &found));
    error = GetLastError();
    FindClose(search);
  }
  if (error != ERROR_NO_MORE_FILES) {
    *err = WindowsError(error);
    return false;
  }
  if (matches.empty()) matches.push_back(arg);
  std::sort(matches.begin(), matches.end());
  files->insert(files->end(), matches.begin(), matches.end());
  return true;
}

bool windows_name_rules() { return true; }

bool slash_asks_for_help() { return true; }

ConsoleFacts console_facts() {
  ConsoleFacts facts;
  // Two entries tell "more than us": a longer list changes nothing.
  DWORD list[2];
  facts.processes = GetConsoleProcessList(list, 2);
  facts.has_window = GetConsoleWindow() != nullptr;
  DWORD mode;
  facts.input_is_console =
      GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
  facts.output_is_console =
      GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  return facts;
}

bool standard_output_file(FileHandle* file, bool* terminal, std::string* err) {
  if (_setmode(_fileno(stdout), _O_BINARY) == -1) {
    *err = std::strerror(errno);
    return false;
  }
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == INVALID_HANDLE_VALUE) {
    *err = last_error();
    return false;
  }
  if (out == nullptr) {
    *err = WindowsError(ERROR_INVALID_HANDLE);
    return false;
  }
  DWORD mode;
  *terminal = GetConsoleMode(out, &mode) != 0;
  *file = as_file(out);
  return true;
}

bool name_from_local(const std::string& stored, std::string* name,
                     std::string* err) {
  // The field holds the ANSI code page; the bytes must read exactly and
  // come back the same, or the file would not be the one the database
  // names.
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, stored.data(),
                                    static_cast<int>(stored.size()), nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
  std::string back;
  bool lost;
  if (n <= 0 ||
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, stored.data(),
                          static_cast<int>(stored.size()), &wide[0], n) != n ||
      !to_ansi(wide, &back, &lost) || lost || back != stored ||
      !to_utf8(wide.c_str(), name)) {
    *err = "cannot be read in the ANSI code page";
    return false;
  }
  return true;
}

bool open_database(const char* path, FileHandle* file, FileStamp* stamp,
                   std::string* err) {
  // A pattern that matched nothing: no file can bear a "*" or "?" in its
  // name, so it is missing, not an invalid name.
  const std::string given(path);
  if (given.find_first_of("*?", given.find_last_of("\\/:") + 1) !=
      std::string::npos) {
    *err = WindowsError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  std::wstring full;
  HANDLE handle;
  return long_path(path, &full, err) &&
         open_disk_path(full, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN, &handle,
                        err) &&
         stamp_opened(handle, file, stamp, err);
}

bool seek_file(FileHandle file, std::uint64_t offset, std::string* err) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(as_handle(file), position, nullptr, FILE_BEGIN)) {
    *err = last_error();
    return false;
  }
  return true;
}

bool absolute_path(const char* name, std::string* path, std::string* err) {
  std::wstring full;
  if (!long_path(name, &full, err)) return false;
  if (!to_utf8(full.c_str(), path)) {
    *err = "the full path holds a lone surrogate";
    return false;
  }
  return true;
}

bool change_folder(const char* folder, std::string* err) {
  std::wstring wide;
  if (!long_path(folder, &wide, err)) return false;
  if (!SetCurrentDirectoryW(wide.c_str())) {
    // A missing folder is a path not found, not a file.
    const DWORD error = GetLastError();
    *err = WindowsError(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND
                                                      : error);
    return false;
  }
  working_prefix.clear();
  return true;
}

bool path_identity(const char* path, bool follow, FileId* id,
                   std::string* err) {
  err->clear();
  std::wstring full;
  return long_path(path, &full, err) && identity_at(full, follow, id, err);
}

bool canonical_path(const char* path, bool follow, std::string* full,
                    std::string* err) {
  (void)follow;
  std::wstring wide;
  if (!long_path(path, &wide, err)) return false;
  if (!to_utf8(wide.c_str(), full)) {
    *err = "the full path holds a lone surrogate";
    return false;
  }
  return true;
}

bool link_target(const char* path, std::string* target, std::string* err) {
  // The system follows a link itself, as canonical_path() takes it.
  (void)path;
  (void)target;
  err->clear();
  return false;
}
