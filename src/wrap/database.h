// Writes one source file, unexamined, as a Palm OS record database: a 78-byte
// header, a list of 8-byte record entries, then the source's bytes in
// records of 54,000 bytes.
#ifndef PDBWRAP_DATABASE_DATABASE_H_
#define PDBWRAP_DATABASE_DATABASE_H_

#include <cstdint>
#include <functional>
#include <string>

constexpr std::uint32_t kRecordDataSize = 54000;
constexpr std::uint32_t kTemplateSize = 76;
constexpr std::uint32_t kHeaderSize = kTemplateSize + 2;  // and the count
constexpr std::uint32_t kRecordEntrySize = 8;
constexpr std::uint32_t kNameFieldSize = 32;
// The largest source whose record count still fits the 16-bit count field.
constexpr std::uint64_t kMaxSourceSize =
    std::uint64_t{65535} * kRecordDataSize - 1;

// The first 76 bytes of every database; only the name field changes.
extern unsigned char header_template[kTemplateSize];

// Stores the value so that its bytes in memory are big-endian.
std::uint16_t to_big_endian16(std::uint16_t value);
std::uint32_t to_big_endian32(std::uint32_t value);

// Number of records for a source: never zero, and the last one is empty
// when the size is a whole multiple of the record size.
std::uint32_t record_count(std::uint32_t source_size);
// Offset from the start of the file of the data of record `k`.
std::uint32_t record_offset(std::uint32_t record_count, std::uint32_t k);
// Offset of the first data byte: header plus record list.
std::uint32_t data_offset(std::uint32_t record_count);

// Puts the first 31 bytes of `name`, cut back to a whole character, into
// the zeroed name field.
void set_database_name(const char* name);

// What became of one database: `ok`, or else `err`, "NAME: reason", naming
// the file that failed.
using DatabaseOutcome = std::function<void(bool ok, const std::string& err)>;

// Writes the database of `source_name` (exactly `source_size` bytes) to
// `output_name`, replacing a database left there by an earlier run but never
// one written by this run.  The file appears whole or not at all.  A source
// that changes while it is read fails.  A new file is placed at once; one
// that replaces an earlier database waits in a batch, whose data reaches
// the disk in one step before any of them is placed, and so does every
// database after it, so that all are placed in the order they were asked
// for.  `done` is told the outcome once the database is in place or has
// failed.
void write_database(std::uint32_t source_size, const char* source_name,
                    const char* output_name, DatabaseOutcome done);

// Tells the failure `err` of a database that was never begun, in its turn.
void fail_database(std::string err, DatabaseOutcome done);

// Places the databases still waiting and tells every outcome not yet told.
void finish_databases();

#endif  // PDBWRAP_DATABASE_DATABASE_H_
