// Win32 implementation of platform/folder.h.
#include "platform/folder.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32.h"
#include "text/wildcard.h"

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
  if (error != ERROR_NO_MORE_FILES) *err = windows_error(error);
  return false;
}

// Starts a search of the working folder for `name`, with `found` its first
// entry.  On failure `err` stays empty where the system says that nothing
// is there: ERROR_FILE_NOT_FOUND, or `also_none`.
HANDLE start_search(const char* name, DWORD also_none,
                    WIN32_FIND_DATAW* found, std::string* err) {
  std::wstring path;
  if (!full_path(name, &path, err)) return INVALID_HANDLE_VALUE;
  HANDLE handle = FindFirstFileW(path.c_str(), found);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != also_none)
      *err = windows_error(error);
  }
  return handle;
}

}  // namespace

bool find_first(const char* pattern, Search** search, FindData* data,
                std::string* err) {
  err->clear();
  WIN32_FIND_DATAW found;
  // No more files: seen where the only match is a dangling link.
  HANDLE handle = start_search(pattern, ERROR_NO_MORE_FILES, &found, err);
  if (handle == INVALID_HANDLE_VALUE) return false;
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
      *err = windows_error(error);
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

bool stored_name(const char* name, std::string* stored, std::string* err) {
  err->clear();
  // The search gives the long name, also for an 8.3 alias.
  WIN32_FIND_DATAW found;
  HANDLE search = start_search(name, ERROR_PATH_NOT_FOUND, &found, err);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  if (!to_utf8(found.cFileName, stored)) {
    *err = "the folder stores it under a name that is not valid UTF-16";
    return false;
  }
  return true;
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
    *err = windows_error(error);
    return false;
  }
  if (matches.empty()) matches.push_back(arg);
  std::sort(matches.begin(), matches.end());
  files->insert(files->end(), matches.begin(), matches.end());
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
    *err = windows_error(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND
                                                      : error);
    return false;
  }
  forget_folder_prefix();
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
  // The system follows a link itself when the path is opened.
  (void)follow;
  return absolute_path(path, full, err);
}

bool link_target(const char* path, std::string* target, std::string* err) {
  // The system follows a link itself, as canonical_path() takes it.
  (void)path;
  (void)target;
  err->clear();
  return false;
}
