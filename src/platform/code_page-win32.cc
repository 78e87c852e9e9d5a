// Win32 implementation of platform/code_page.h: the ANSI code page.
#include "platform/code_page.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/win32.h"
#include "text/utf8.h"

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

namespace {

// `text`, UTF-8, as UTF-16; a byte that is not UTF-8 (printable() leaves
// none) becomes U+FFFD.
std::wstring wide_text(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], length) !=
      length)
    return std::wstring();
  return wide;
}

// How many UTF-16 units the character at `wide[at]` takes: two for a pair
// of surrogates.
std::size_t character_units(const std::wstring& wide, std::size_t at) {
  return IS_HIGH_SURROGATE(wide[at]) && at + 1 < wide.size() &&
                 IS_LOW_SURROGATE(wide[at + 1])
             ? 2
             : 1;
}

}  // namespace

std::string local_text(const std::string& text) {
  if (text.empty() || GetACP() == CP_UTF8) return text;
  const std::wstring wide = wide_text(text);
  std::string local;
  bool lost;
  if (!to_ansi(wide, &local, &lost)) return text;
  if (!lost) return local;
  // Character by character: each one that has no form becomes its number.
  local.clear();
  for (std::size_t at = 0; at < wide.size();) {
    const std::size_t units = character_units(wide, at);
    std::string piece;
    if (!to_ansi(wide.substr(at, units), &piece, &lost) || lost) {
      const unsigned long code =
          units == 2 ? 0x10000UL + ((wide[at] - 0xD800UL) << 10) +
                           (wide[at + 1] - 0xDC00UL)
                     : wide[at];
      char number[12];
      std::snprintf(number, sizeof number,
                    code > 0xFFFF ? "\\U%08lX" : "\\u%04lX", code);
      piece = number;
    }
    local += piece;
    at += units;
  }
  return local;
}

namespace {

// Whether `stream`'s handle is a console, asked once: the handles stay.
HANDLE console_of(std::FILE* stream) {
  static HANDLE consoles[2];
  static bool asked[2];
  const int which = stream == stderr ? 1 : 0;
  if (!asked[which]) {
    asked[which] = true;
    HANDLE handle =
        GetStdHandle(which == 1 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode;
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr &&
        GetConsoleMode(handle, &mode))
      consoles[which] = handle;
  }
  return consoles[which];
}

}  // namespace

bool write_local_text(std::FILE* stream, const std::string& text) {
  HANDLE console = console_of(stream);
  if (console == nullptr)
    return std::fputs(local_text(text).c_str(), stream) != EOF;
  // Whatever the stream holds goes first.
  if (std::fflush(stream) != 0) return false;
  std::wstring wide;
  for (wchar_t c : wide_text(text)) {
    if (c == L'\n') wide += L'\r';
    wide += c;
  }
  // In pieces: an older console takes only so much at once.
  for (std::size_t at = 0; at < wide.size();) {
    const DWORD wanted =
        static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192));
    DWORD written = 0;
    if (!WriteConsoleW(console, wide.data() + at, wanted, &written, nullptr) ||
        written == 0) {
      errno = EIO;
      return false;
    }
    at += written;
  }
  return true;
}

std::size_t whole_character_length(const char* text, std::size_t limit) {
  // Where the ANSI code page is UTF-8 (a choice of Windows 10 and later),
  // a name is cut as the UTF-8 inside the program is.
  if (GetACP() == CP_UTF8) return whole_utf8_length(text, limit);
  std::size_t end = 0;
  while (end < limit && text[end] != '\0') {
    const BYTE lead = static_cast<BYTE>(text[end]);
    const std::size_t width =
        IsDBCSLeadByteEx(CP_ACP, lead) && text[end + 1] != '\0' ? 2 : 1;
    if (end + width > limit) break;
    end += width;
  }
  return end;
}

bool windows_name_rules() { return true; }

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
