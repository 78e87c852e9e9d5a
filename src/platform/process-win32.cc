// Win32 implementation of platform/process.h.
#include "platform/process.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "core/temporary_name.h"
#include "platform/win32.h"

void set_up_process() {
  // Without the handler an interrupt leaves a temporary file behind; the
  // run itself can go on.
  SetConsoleCtrlHandler(remove_pending_on_interrupt, TRUE);
}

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
    *err = windows_error(ERROR_INVALID_HANDLE);
    return false;
  }
  DWORD mode;
  *terminal = GetConsoleMode(out, &mode) != 0;
  *file = as_file(out);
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

FolderLock lock_working_folder(void (*waiting)(), std::string* err) {
  // A named mutex, named after the folder's volume and file index, held
  // until the process ends: the system releases it however the run ends,
  // nothing is left on the disk, and nothing bars other programs from the
  // folder.  Runs in one login session take turns.
  const std::wstring* prefix;
  if (!folder_prefix(&prefix, err)) return FolderLock::kFailed;
  HANDLE folder = CreateFileW(
      prefix->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    *err = last_error();
    return FolderLock::kFailed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  BOOL known = GetFileInformationByHandle(folder, &info);
  DWORD error = GetLastError();
  CloseHandle(folder);
  if (!known) {
    *err = windows_error(error);
    return FolderLock::kFailed;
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
    return FolderLock::kFailed;
  }
  DWORD waited = WaitForSingleObject(mutex, 1000);
  if (waited == WAIT_TIMEOUT) {
    waiting();
    waited = WaitForSingleObject(mutex, (kFolderWaitSeconds - 1) * 1000);
  }
  if (waited == WAIT_TIMEOUT) {
    CloseHandle(mutex);
    return FolderLock::kBusy;
  }
  // An abandoned mutex is one whose run ended without letting go: ours now.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    *err = last_error();
    CloseHandle(mutex);
    return FolderLock::kFailed;
  }
  return FolderLock::kHeld;  // the handle stays open until exit
}

namespace {

// Whether the process `pid` may still run on this machine.  This run has
// made no temporary file yet, so one named after it is an ended run's
// that had its number: under Wine every first process of a session has
// the same one.
bool may_be_running(unsigned long pid) {
  if (pid == GetCurrentProcessId()) return false;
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
      leftovers->push_back(Leftover{name, windows_error(error)});
  } while (FindNextFileW(search, &found));
  FindClose(search);
}
