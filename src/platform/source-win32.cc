// Win32 implementation of platform/source.h.
#include "platform/source.h"

#include <windows.h>

#include "platform/win32.h"

// Opens the file a source must be: the entry `name` of the working folder.
static bool open_disk_file(const char* name, DWORD access, DWORD flags,
                           HANDLE* file, std::string* err) {
  std::wstring path;
  return full_path(name, &path, err) &&
         open_disk_path(path, access, flags, file, err);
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

bool open_database(const char* path, FileHandle* file, FileStamp* stamp,
                   std::string* err) {
  // A pattern that matched nothing: no file can bear a "*" or "?" in its
  // name, so it is missing, not an invalid name.
  const std::string given(path);
  if (given.find_first_of("*?", given.find_last_of("\\/:") + 1) !=
      std::string::npos) {
    *err = windows_error(ERROR_FILE_NOT_FOUND);
    return false;
  }
  std::wstring full;
  HANDLE handle;
  return long_path(path, &full, err) &&
         open_disk_path(full, GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN, &handle,
                        err) &&
         stamp_opened(handle, file, stamp, err);
}
