/*
 * Packs records end to end into strings of up to 65,536 bytes and hands out 32-bit places that
 * stay valid as more are added. Walking the store starts at place 0, and the caller supplies each
 * record's length, since none is kept here.
 */
#include "core/record_store.h"

#include <algorithm>

bool RecordStore::add(const char* bytes, std::size_t size,
                      std::uint32_t* place) {
  // A chunk holding 65,530 bytes takes 6 more; a record of 7 opens the next chunk.
  if (chunks.empty() || chunks.back().size() + size > kChunkSize) {
    // The last chunk's places still fit, with one added to each.
    if (chunks.size() == kChunkSize - 1) return false;
    chunks.emplace_back();
    chunks.back().reserve(std::max(kChunkSize, size));
  }
  std::string& chunk = chunks.back();
  *place = static_cast<std::uint32_t>((chunks.size() - 1) * kChunkSize +
                                      chunk.size());
  chunk.append(bytes, size);
  return true;
}

bool RecordStore::first(std::uint32_t* place) const {
  if (chunks.empty()) return false;
  *place = 0;
  return true;
}

bool RecordStore::next(std::uint32_t place, std::size_t size,
                       std::uint32_t* after) const {
  std::size_t chunk = place / kChunkSize;
  const std::size_t end = place % kChunkSize + size;
  // Compared with the bytes in use, so a chunk's unfilled tail is skipped.
  if (end < chunks[chunk].size()) {
    *after = static_cast<std::uint32_t>(chunk * kChunkSize + end);
    return true;
  }
  if (++chunk == chunks.size()) return false;
  *after = static_cast<std::uint32_t>(chunk * kChunkSize);
  return true;
}
