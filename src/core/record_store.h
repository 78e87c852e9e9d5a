// Many small records held in little room.
#ifndef PDBWRAP_CORE_RECORD_STORE_H_
#define PDBWRAP_CORE_RECORD_STORE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Records of bytes, one after another in chunks that never move: a store
// of a whole folder's names grows without copying them, and so without
// holding twice their room while it does.  A record's place is its chunk's
// number times 65,536 plus where it starts in it; a record too long for a
// chunk has one of its own.  Places stay below 2^32 - 1.
class RecordStore {
 public:
  // Adds `size` bytes from `bytes` after the last record.  False, with
  // nothing added, when the store has no place left (near 4 GiB).
  bool add(const char* bytes, std::size_t size, std::uint32_t* place);
  const char* at(std::uint32_t place) const {
    return chunks[place / kChunkSize].data() + place % kChunkSize;
  }
  // The place of the first record; false when there is none.
  bool first(std::uint32_t* place) const;
  // The place of the record after the one at `place`, which is `size`
  // bytes long; false when that was the last.
  bool next(std::uint32_t place, std::size_t size,
            std::uint32_t* after) const;

 private:
  static constexpr std::size_t kChunkSize = std::size_t{1} << 16;
  std::vector<std::string> chunks;
};

#endif  // PDBWRAP_CORE_RECORD_STORE_H_
