// The layout of a Palm OS record database, as pdbwrap writes it and
// pdbunwrap reads it: a 78-byte header, a list of 8-byte record entries,
// then the records.  Numbers are big-endian.
#ifndef PDBWRAP_PDB_FORMAT_H_
#define PDBWRAP_PDB_FORMAT_H_

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t kRecordDataSize = 54000;  // in the records written
constexpr std::uint32_t kTemplateSize = 76;
constexpr std::uint32_t kHeaderSize = kTemplateSize + 2;  // and the count
constexpr std::uint32_t kRecordEntrySize = 8;
constexpr std::uint32_t kNameFieldSize = 32;
// The largest source whose record count still fits the 16-bit count field.
constexpr std::uint64_t kMaxSourceSize =
    std::uint64_t{65535} * kRecordDataSize - 1;

// Offsets of the header's fields after the name, which starts it.
constexpr std::size_t kAttributesOffset = 32;  // 16 bits
constexpr std::size_t kAppInfoOffset = 52;     // 32 bits, 0 for none
constexpr std::size_t kSortInfoOffset = 56;    // 32 bits, 0 for none
constexpr std::size_t kTypeOffset = 60;        // 4 bytes
constexpr std::size_t kCreatorOffset = 64;     // 4 bytes
constexpr std::size_t kNextListOffset = 72;    // 32 bits
constexpr std::size_t kCountOffset = 76;       // 16 bits
// The type and creator that pdbwrap writes.
constexpr char kDatabaseType[] = "DWAK";
constexpr char kDatabaseCreator[] = "KERV";
// A resource database lists 10-byte entries, not records.
constexpr unsigned kResourceAttribute = 0x0001;

// Whether `head`, the first `size` bytes of a file, begin a database of
// the type and creator this program writes.
bool of_this_kind(const unsigned char* head, std::size_t size);

// The first 76 bytes of every database; only the name field changes.
extern unsigned char header_template[kTemplateSize];

// Stores the value so that its bytes in memory are big-endian.
std::uint16_t to_big_endian16(std::uint16_t value);
std::uint32_t to_big_endian32(std::uint32_t value);
// The big-endian number at `bytes`.
std::uint32_t read_big_endian16(const unsigned char* bytes);
std::uint32_t read_big_endian32(const unsigned char* bytes);

// Number of records for a source: never zero, and the last one is empty
// when the size is a whole multiple of the record size.
std::uint32_t record_count(std::uint32_t source_size);
// Offset from the start of the file of the data of record `k`.
std::uint32_t record_offset(std::uint32_t record_count, std::uint32_t k);
// Offset of the first data byte: header plus record list.
std::uint32_t data_offset(std::uint32_t record_count);

// Lays out in `to` the header (header_template and the count) and the
// record list of a database of `count` records; returns their size,
// data_offset(count).
std::size_t lay_out_head(std::uint32_t count, unsigned char* to);

#endif  // PDBWRAP_PDB_FORMAT_H_
