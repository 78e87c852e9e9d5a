#include "text/wildcard.h"

#include <string>

#include "text/fold.h"
#include "text/utf8.h"

namespace {

// The character at `*at`, moving past it: its code point, or for a byte
// that begins no valid sequence a value below zero that only that byte
// gives.
long next_character(const unsigned char** at, const unsigned char* end) {
  const unsigned char* start = *at;
  const long c = decode_utf8(at, end);
  if (c >= 0) return c;
  *at = start + 1;
  return -1 - static_cast<long>(*start);
}

}  // namespace

bool wildcard_match(const char* pattern, const char* name) {
  const std::string folded_pattern = fold_name(pattern);
  const std::string folded_name = fold_name(name);
  const unsigned char* p =
      reinterpret_cast<const unsigned char*>(folded_pattern.c_str());
  const unsigned char* n =
      reinterpret_cast<const unsigned char*>(folded_name.c_str());
  const unsigned char* const p_end = p + folded_pattern.size();
  const unsigned char* const n_end = n + folded_name.size();
  // Greedy matching with one backtrack point, the last "*" seen: linear in
  // practice and never recursive.
  const unsigned char* star = nullptr;
  const unsigned char* resume = nullptr;
  while (n != n_end) {
    const unsigned char* p_next = p;
    const unsigned char* n_next = n;
    const long want = p == p_end ? 0 : next_character(&p_next, p_end);
    const long have = next_character(&n_next, n_end);
    if (want == '*') {
      star = p = p_next;
      resume = n;
    } else if (p != p_end && (want == '?' || want == have)) {
      p = p_next;
      n = n_next;
    } else if (star) {
      p = star;
      next_character(&resume, n_end);
      n = resume;
    } else {
      return false;
    }
  }
  while (p != p_end && *p == '*') ++p;
  return p == p_end;
}
