#include "core/temporary_name.h"

#include <cstring>

namespace {

const char kPrefix[] = ".pdbwrap-";
const char kSuffix[] = ".tmp";

// Reads the decimal number at `*at` as printf writes one: at least one
// digit, no leading zero, no more than `max` in value.
bool read_number(const char** at, unsigned long max, unsigned long* value) {
  const char* p = *at;
  if (*p < '0' || *p > '9' || (*p == '0' && p[1] >= '0' && p[1] <= '9'))
    return false;
  unsigned long n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const unsigned long digit = static_cast<unsigned long>(*p - '0');
    if (n > (max - digit) / 10) return false;
    n = n * 10 + digit;
  }
  *at = p;
  *value = n;
  return true;
}

}  // namespace

std::string temporary_name(unsigned long pid, unsigned serial) {
  return kPrefix + std::to_string(pid) + "-" + std::to_string(serial) +
         kSuffix;
}

bool parse_temporary_name(const std::string& name, unsigned long* pid) {
  const char* at = name.c_str();
  if (name.size() != std::strlen(at) ||
      std::strncmp(at, kPrefix, sizeof kPrefix - 1) != 0)
    return false;
  at += sizeof kPrefix - 1;
  unsigned long serial;
  if (!read_number(&at, 0xFFFFFFFFUL, pid) || *pid == 0 || *at++ != '-' ||
      !read_number(&at, 0xFFFFFFFFUL, &serial))
    return false;
  return std::strcmp(at, kSuffix) == 0;
}
