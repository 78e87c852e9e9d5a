// Writes one source file, unexamined, as a record database (pdb/format.h):
// the source's bytes in records of 54,000 bytes.
#ifndef PDBWRAP_WRAP_DATABASE_H_
#define PDBWRAP_WRAP_DATABASE_H_

#include <cstdint>

#include "pdb/format.h"
#include "common/batch.h"

// Puts the first 31 bytes of `name`, cut back to a whole character, into
// the zeroed name field.
void set_database_name(const char* name);

// Writes the database of `source_name` (exactly `source_size` bytes) into a
// new output and hands it to `batch`, which gives it the name
// `output_name` in its turn, replacing a database left there by an earlier
// run but never one written by this run.  The file appears whole or not at
// all.  A source that changes while it is read fails.  `done` is told the
// outcome once the database is there or has failed.
void write_database(std::uint32_t source_size, const char* source_name,
                    const char* output_name, Batch* batch,
                    Outcome done);

#endif  // PDBWRAP_WRAP_DATABASE_H_
