#include "text/fold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "text/utf8.h"

namespace {

struct Capital {
  std::uint16_t small, capital;
};

// Generated from the Unicode character database, so that the rule is the
// same on every machine, whatever locales it has.
const Capital capitals[] = {
#include "text/upcase_table.inc"
};

unsigned long upper_case(unsigned long c) {
  if (c > 0xFFFF) return c;  // the up-case tables end at the plane's end
  const Capital* found = std::lower_bound(
      std::begin(capitals), std::end(capitals), c,
      [](const Capital& entry, unsigned long key) { return entry.small < key; });
  return found != std::end(capitals) && found->small == c ? found->capital : c;
}

std::string fold_ascii(const std::string& name) {
  std::string folded = name;
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

}  // namespace

std::string fold_name(const std::string& name) {
  // Most names are ASCII, whose only simple mappings are a-z.
  if (std::all_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return fold_ascii(name);
  std::string folded;
  const unsigned char* at = reinterpret_cast<const unsigned char*>(name.data());
  const unsigned char* end = at + name.size();
  while (at != end) {
    const long cp = decode_utf8(&at, end);
    if (cp < 0) return fold_ascii(name);
    encode_utf8(upper_case(static_cast<unsigned long>(cp)), &folded);
  }
  return folded;
}
