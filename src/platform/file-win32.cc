// Win32 implementation of platform/file.h.
#include "platform/file.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32.h"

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
  BasicInformation basic;
  stamp->changed = query_file_information(as_handle(file),
                                          FileInformation::kBasic, &basic,
                                          sizeof basic)
                       ? basic.changed.QuadPart
                       : 0;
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
                 : windows_error(error);
      return false;
    }
    if (written == 0) {  // a disk file never stops short without an error
      *err = windows_error(ERROR_WRITE_FAULT);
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

bool seek_file(FileHandle file, std::uint64_t offset, std::string* err) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(as_handle(file), position, nullptr, FILE_BEGIN)) {
    *err = last_error();
    return false;
  }
  return true;
}
