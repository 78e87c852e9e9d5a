// The helpers every Win32 file of the platform shares.
#include "platform/win32.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

#include "text/utf8.h"

bool to_utf8(const wchar_t* wide, std::string* text) {
  // The project's own strict conversion: Windows XP refuses the flag that
  // asks WideCharToMultiByte for one.
  text->clear();
  const std::u16string units(wide, wide + std::wcslen(wide));
  return utf16_to_utf8(units.data(), units.size(), text);
}

namespace {

// ntdll's status block and the calls taken from it by name.
struct IoStatus {
  union {
    LONG status;
    void* pointer;
  };
  ULONG_PTR information;
};
typedef LONG(NTAPI* FileCall)(HANDLE, IoStatus*, void*, ULONG, ULONG);
typedef ULONG(NTAPI* StatusToError)(LONG);

// The ntdll call `name`, or null.  Through a plain function pointer, which
// any other converts from without a warning.
void (*ntdll_call(const char* name))() {
  static const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  FARPROC call = ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
  return reinterpret_cast<void (*)()>(call);
}

// Whether `status` tells a success; otherwise its Windows error is left
// for GetLastError().
bool succeeded(LONG status) {
  if (status >= 0) return true;
  static const StatusToError to_error =
      reinterpret_cast<StatusToError>(ntdll_call("RtlNtStatusToDosError"));
  SetLastError(to_error != nullptr ? to_error(status) : ERROR_GEN_FAILURE);
  return false;
}

bool file_call(const char* name, HANDLE file, void* data, ULONG size,
               ULONG kind) {
  const FileCall call = reinterpret_cast<FileCall>(ntdll_call(name));
  if (call == nullptr) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
  IoStatus io = {};
  return succeeded(call(file, &io, data, size, kind));
}

}  // namespace

bool query_file_information(HANDLE file, FileInformation kind, void* data,
                            ULONG size) {
  return file_call("NtQueryInformationFile", file, data, size,
                   static_cast<ULONG>(kind));
}

bool set_file_information(HANDLE file, FileInformation kind, void* data,
                          ULONG size) {
  return file_call("NtSetInformationFile", file, data, size,
                   static_cast<ULONG>(kind));
}

std::string windows_error(DWORD error) {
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

std::string last_error() { return windows_error(GetLastError()); }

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

bool name_fits(const std::wstring& name, std::string* err) {
  if (name.size() <= 255) return true;
  *err = "the name is " + std::to_string(name.size()) +
         " characters long; a name holds at most 255";
  return false;
}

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
static bool trusted_identities(HANDLE file) {
  // The volume's attributes, then the name of its file system, in bytes.
  struct {
    ULONG attributes;
    LONG longest_name;
    ULONG name_size;
    wchar_t name[MAX_PATH + 1];
  } volume = {};
  const ULONG kAttributeInformation = 5;
  if (!file_call("NtQueryVolumeInformationFile", file, &volume,
                 sizeof volume, kAttributeInformation))
    return true;  // then the numbers are all the system tells
  const std::wstring system(volume.name, std::min<std::size_t>(
      volume.name_size / sizeof(wchar_t), MAX_PATH));
  return _wcsnicmp(system.c_str(), L"FAT", 3) != 0 &&
         _wcsicmp(system.c_str(), L"exFAT") != 0;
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

bool open_disk_path(const std::wstring& path, DWORD access, DWORD flags,
                    HANDLE* file, std::string* err) {
  HANDLE handle = CreateFileW(path.c_str(), access,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // ERROR_NO_SUCH_DEVICE, which mingw's headers lack: what Wine gives
    // for a socket, which is no disk file either.
    *err = error == 433 ? "not a regular file" : windows_error(error);
    return false;
  }
  SetLastError(NO_ERROR);
  DWORD type = GetFileType(handle);
  DWORD error = GetLastError();
  if (type != FILE_TYPE_DISK) {
    *err = type == FILE_TYPE_UNKNOWN && error != NO_ERROR
               ? windows_error(error)
               : "not a regular file";
    CloseHandle(handle);
    return false;
  }
  *file = handle;
  return true;
}

// Whether the system takes `path` as it is, unparsed: "\\?\..." or "\\.\...".
static bool verbatim_path(const std::wstring& path) {
  return path.compare(0, 4, L"\\\\?\\") == 0 ||
         path.compare(0, 4, L"\\\\.\\") == 0;
}

// `path` made whole as the system reads it, behind "\\?\" (or "\\?\UNC\"
// for a share), so that the wide calls take it without the length limit.
static bool whole_path(const std::wstring& path, std::wstring* full,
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

static std::wstring working_prefix;

bool folder_prefix(const std::wstring** prefix, std::string* err) {
  if (working_prefix.empty() &&
      !whole_folder(L"", std::wstring::npos, &working_prefix, err))
    return false;
  *prefix = &working_prefix;
  return true;
}

void forget_folder_prefix() { working_prefix.clear(); }

std::wstring::size_type last_separator(const std::wstring& path) {
  return path.find_last_of(L"\\/:");
}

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
