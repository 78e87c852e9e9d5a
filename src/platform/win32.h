// What every Win32 file of the platform shares: UTF-8 and UTF-16, the
// system's reason for an error, the "\\?\" paths every name and path
// becomes, and the identity of an open file.  For the platform files only.
//
// Every name is UTF-8 inside the program and becomes UTF-16 for the wide
// calls; no name ever goes through an ANSI call, whose best-fit mapping can
// turn a name into a path ("x∕..∕evil.xm") or into the name of another
// file.  Names are also given to the system as "\\?\" + the working
// folder's full path + the name, so that "aux.bmp" or "nul.jpg" is the file
// of that name and never a device.
#ifndef PDBWRAP_PLATFORM_WIN32_H_
#define PDBWRAP_PLATFORM_WIN32_H_

#include <windows.h>

#include <string>

#include "core/file_id.h"
#include "platform/file.h"

inline HANDLE as_handle(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);
}
inline FileHandle as_file(HANDLE handle) {
  return reinterpret_cast<FileHandle>(handle);
}

// False when `wide` holds an unpaired surrogate, which no UTF-8 spells.
bool to_utf8(const wchar_t* wide, std::string* text);
bool to_wide(const char* text, std::wstring* wide, std::string* err);

// The system's text for `error` in UTF-8, as every message is inside the
// program, without its closing period and line end so that it reads like
// the POSIX messages.
std::string windows_error(DWORD error);
std::string last_error();

// What POSIX calls a write to a pipe whose reader has gone.
constexpr char kBrokenPipe[] = "Broken pipe";

// "\\?\" and the working folder's full path with a closing backslash,
// taken on first use.  pdbunwrap -C changes folder before that, and
// change_folder() forgets it, so it is always the folder the names are in.
bool folder_prefix(const std::wstring** prefix, std::string* err);
void forget_folder_prefix();

// The volumes hold names of at most 255 UTF-16 units; a longer one fails
// here, in those terms, where the system would say "file not found".
bool name_fits(const std::wstring& name, std::string* err);

// The full name of the entry `name` of the working folder, as the wide
// calls take it.  A name with a folder part or a stream part is refused:
// the search never gives one, and none is ever made here.
bool full_path(const char* name, std::wstring* path, std::string* err);

// Where the last folder separator of `path` is, or npos.
std::wstring::size_type last_separator(const std::wstring& path);

// The folder part of `path` (up to `cut`, its last separator, the current
// folder when there is none) made whole, with a closing backslash.
bool whole_folder(const std::wstring& path, std::wstring::size_type cut,
                  std::wstring* folder, std::string* err);

// `path` as a full path behind "\\?\".  Only the folder part is made
// whole by the system: the last part is taken as it is, so that "com1.pdb"
// or "nul" is the entry of that name and never a device, as the names of
// the working folder are.  A path given as "\\?\..." or "\\.\..." is left
// as it is (a device is then refused as no disk file).
bool long_path(const char* path, std::wstring* full, std::string* err);

// The by-handle file calls that Windows XP's kernel32 lacks, from ntdll,
// which has had them since NT.  False with the reason left for
// GetLastError(), as a kernel32 call leaves it.
enum class FileInformation : ULONG {
  kBasic = 4,         // BasicInformation
  kDisposition = 13,  // a BOOLEAN: removed once the last handle closes
  kAllocation = 19,   // a LARGE_INTEGER: the room reserved, in bytes
};
// Times in 100 ns since 1601, and the attributes; to set, 0 leaves each
// as it is.
struct BasicInformation {
  LARGE_INTEGER created, accessed, written, changed;
  ULONG attributes;
};
bool query_file_information(HANDLE file, FileInformation kind, void* data,
                            ULONG size);
bool set_file_information(HANDLE file, FileInformation kind, void* data,
                          ULONG size);

void set_identity(const BY_HANDLE_FILE_INFORMATION& info, FileId* id);
// The identity of the open file: none on a volume whose numbers change.
bool identity_of(HANDLE file, FileId* id, std::string* err);

// Opens the file at the full path `path`, failing for anything that is not
// on a disk (a device, a pipe) before a byte of it is read.
bool open_disk_path(const std::wstring& path, DWORD access, DWORD flags,
                    HANDLE* file, std::string* err);

// Removes the pending output on an interrupt, a logoff or a shutdown, and
// ends the process.  (output-win32.cc)
BOOL WINAPI remove_pending_on_interrupt(DWORD event);

#endif  // PDBWRAP_PLATFORM_WIN32_H_
