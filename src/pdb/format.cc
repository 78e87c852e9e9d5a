/*
 * Builds the head of a database and does the arithmetic that ties a source's size to its record
 * count and offsets. The record count comes first, since the length of the list, and so every data
 * offset, depends on it. The head takes its first 76 bytes from the shared header_template, so the
 * name must be in there before the head is laid out.
 */
#include "pdb/format.h"

#include <cstring>

// Name, attributes, version, the three dates (a fixed moment, 0x3B62C25C),
// modification number, app and sort info, type "DWAK", creator "KERV",
// unique ID seed and next record list.
unsigned char header_template[kTemplateSize] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    // name
    0,    0,    0,    0,                                        // attr, version
    0x3B, 0x62, 0xC2, 0x5C, 0x3B, 0x62, 0xC2, 0x5C,             // created, modified
    0x3B, 0x62, 0xC2, 0x5C,                                     // backed up
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,                                                          // mod, app, sort
    'D',  'W',  'A',  'K',  'K',  'E',  'R',  'V',              // type, creator
    0,    0,    0,    0,    0,    0,    0,    0,                // seed, next list
};

bool of_this_kind(const unsigned char* head, std::size_t size) {
  // The size test comes first, so that a short `head` is not read past its end.
  return size >= kHeaderSize &&
         std::memcmp(head + kTypeOffset, kDatabaseType, 4) == 0 &&
         std::memcmp(head + kCreatorOffset, kDatabaseCreator, 4) == 0;
}

std::uint16_t to_big_endian16(std::uint16_t value) {
  // Shifts pick the bytes by value, so the result does not depend on the host's byte order: a
  // little-endian host gets 0x3412 for 0x1234.
  const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value)};
  std::uint16_t result;
  std::memcpy(&result, bytes, sizeof result);
  return result;
}

std::uint32_t to_big_endian32(std::uint32_t value) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24),
                                  static_cast<unsigned char>(value >> 16),
                                  static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value)};
  std::uint32_t result;
  std::memcpy(&result, bytes, sizeof result);
  return result;
}

std::uint32_t read_big_endian16(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 8) | bytes[1];
}

std::uint32_t read_big_endian32(const unsigned char* bytes) {
  // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would
  // reach the sign bit.
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

std::uint32_t record_count(std::uint32_t source_size) {
  // 53,999 bytes give 1 record, 54,000 give 2.
  return source_size / kRecordDataSize + 1;
}

std::uint32_t data_offset(std::uint32_t record_count) {
  return kHeaderSize + kRecordEntrySize * record_count;
}

std::uint32_t record_offset(std::uint32_t record_count, std::uint32_t k) {
  // With 3 records the data starts at 78 + 24 = 102, and record 2 at 102 + 108,000 = 108,102.
  return data_offset(record_count) + kRecordDataSize * k;
}

// `to` needs room for data_offset(count) bytes, 524,358 for the largest count of 65,535.
std::size_t lay_out_head(std::uint32_t count, unsigned char* to) {
  std::memcpy(to, header_template, kTemplateSize);
  const std::uint16_t nrec =
      to_big_endian16(static_cast<std::uint16_t>(count & 0xFFFF));
  std::memcpy(to + kCountOffset, &nrec, sizeof nrec);
  unsigned char* entry = to + kHeaderSize;
  for (std::uint32_t k = 0; k < count; ++k, entry += kRecordEntrySize) {
    const std::uint32_t offset = to_big_endian32(record_offset(count, k));
    // Copied bytewise because entries start at offset 78, which is not a multiple of four.
    std::memcpy(entry, &offset, sizeof offset);
    std::memset(entry + 4, 0, kRecordEntrySize - 4);  // attributes, unique ID
  }
  return data_offset(count);
}
