// Writes one source file, unexamined, as a record database (pdb/format.h):
// the source's bytes in records of 54,000 bytes.
#ifndef PDBWRAP_WRAP_DATABASE_H_
#define PDBWRAP_WRAP_DATABASE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "pdb/format.h"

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

#endif  // PDBWRAP_WRAP_DATABASE_H_
