// POSIX implementation of platform/code_page.h: names are the system's
// bytes, shown as they are.
#include "platform/code_page.h"

#include <algorithm>

#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "text/escape.h"
#include "text/utf8.h"

namespace {

bool names_utf8(const char* charset) {
  return charset != nullptr &&
         (strcasecmp(charset, "UTF-8") == 0 || strcasecmp(charset, "UTF8") == 0);
}

// Whether the character set of the user's locale is UTF-8, asked once.  A
// locale that this system lacks (or cannot load, as under an emulator)
// is judged by its name: C.UTF-8, en_US.utf8.
bool locale_is_utf8() {
  static const bool utf8 = [] {
    locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (user != static_cast<locale_t>(0)) {
      const bool answer = names_utf8(nl_langinfo_l(CODESET, user));
      freelocale(user);
      return answer;
    }
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      name = getenv(variable);
      if (name != nullptr && name[0] != '\0') break;
    }
    if (name == nullptr) return false;
    const char* dot = strchr(name, '.');
    if (dot == nullptr) return false;
    const std::string charset(dot + 1, strcspn(dot + 1, "@"));
    return names_utf8(charset.c_str());
  }();
  return utf8;
}

}  // namespace

bool local_name(const char* name, std::string* local, std::string* err) {
  err->clear();
  *local = name;
  return true;
}

std::string local_text(const std::string& text) {
  // The locale is asked only about text it could change: loading it costs
  // a run that never shows such a byte a third of a megabyte.
  const bool has_c1_byte =
      std::any_of(text.begin(), text.end(), [](char c) {
        const unsigned char byte = static_cast<unsigned char>(c);
        return byte >= 0x80 && byte <= 0x9F;
      });
  return has_c1_byte && !locale_is_utf8() ? escape_c1_bytes(text) : text;
}

bool write_local_text(std::FILE* stream, const std::string& text) {
  return std::fputs(local_text(text).c_str(), stream) != EOF;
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
