/*
 * Checks the byte order, record arithmetic and fixed header bytes of a database against literal
 * values.
 */
#include "pdb/format.h"

#include <cstring>

#include <gtest/gtest.h>

TEST(ByteOrder, LaysOutTheMostSignificantByteFirst) {
  std::uint16_t n = to_big_endian16(300);
  EXPECT_EQ(0, std::memcmp(&n, "\x01\x2C", 2));
  std::uint32_t w = to_big_endian32(0x3B62C25C);
  EXPECT_EQ(0, std::memcmp(&w, "\x3B\x62\xC2\x5C", 4));
  w = to_big_endian32(54094);
  EXPECT_EQ(0, std::memcmp(&w, "\x00\x00\xD3\x4E", 4));
}

// A size gives size / 54000 + 1 records, and the data starts after 78 + 8 * count bytes. For 60000
// that is 2 records, the first at 94 and the last at 94 + 54000 = 54094. An exact multiple such as
// 54000 ends in an empty record.
TEST(RecordLayout, CountsAndOffsetsForEachSize) {
  struct Case {
    std::uint32_t size;
    std::uint32_t count;
    std::uint32_t first_offset;
    std::uint32_t last_offset;
  } cases[] = {
      {0, 1, 86, 86},
      {1, 1, 86, 86},
      {53999, 1, 86, 86},
      {54000, 2, 94, 54094},
      {54001, 2, 94, 54094},
      {60000, 2, 94, 54094},
      {108000, 3, 102, 108102},
      {299 * 54000, 300, 2478, 2478 + 299 * 54000},
      {3538889999u, 65535, 524358, 524358 + 65534u * 54000},
  };
  for (const Case& c : cases) {
    std::uint32_t count = record_count(c.size);
    EXPECT_EQ(count, c.count) << c.size;
    EXPECT_EQ(record_offset(count, 0), c.first_offset) << c.size;
    EXPECT_EQ(record_offset(count, count - 1), c.last_offset) << c.size;
    EXPECT_EQ(data_offset(count), c.first_offset) << c.size;
  }
  // This is 65535 * 54000 - 1, the last size whose record count fits in 16 bits; one byte more
  // makes 65536.
  EXPECT_EQ(kMaxSourceSize, 3538889999u);
  EXPECT_EQ(record_count(static_cast<std::uint32_t>(kMaxSourceSize + 1)),
            65536u);
}

TEST(HeaderTemplate, HoldsTheFixedFields) {
  EXPECT_EQ(0, std::memcmp(header_template + 36,
                           "\x3B\x62\xC2\x5C\x3B\x62\xC2\x5C\x3B\x62\xC2\x5C",
                           12));
  EXPECT_EQ(0, std::memcmp(header_template + 60, "DWAKKERV", 8));
  for (int i : {32, 33, 34, 35, 48, 52, 56, 68, 72, 75})
    EXPECT_EQ(header_template[i], 0) << i;
}
