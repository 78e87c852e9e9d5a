// POSIX implementation of platform/code_page.h: names are the system's
// bytes, shown as they are.
#include "platform/code_page.h"

#include "text/utf8.h"

bool local_name(const char* name, std::string* local, std::string* err) {
  err->clear();
  *local = name;
  return true;
}

std::string local_text(const std::string& text) { return text; }

bool write_local_text(std::FILE* stream, const std::string& text) {
  return std::fputs(text.c_str(), stream) != EOF;
}

std::size_t whole_character_length(const char* text, std::size_t limit) {
  return whole_utf8_length(text, limit);
}

bool windows_name_rules() { return false; }

bool name_from_local(const std::string& stored, std::string* name,
                     std::string* err) {
  (void)err;
  *name = stored;
  return true;
}
