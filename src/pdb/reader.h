// Reads what a record database holds without trusting any of it: the header,
// the record list, and where the joined records lie in the file.  Nothing
// here touches a file; the bytes come through a callback, so that the tests
// and the fuzz target drive the same code as the program.
#ifndef PDBWRAP_PDB_READER_H_
#define PDBWRAP_PDB_READER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "pdb/format.h"

namespace pdb {

// The shortest name that a cut can leave: the field's 31 bytes less the
// three of a four-byte character that did not fit.
constexpr std::size_t kShortestCutName = kNameFieldSize - 1 - 3;
// The record list is read this many entries at a time, so that memory stays
// small whatever the count field says.
constexpr std::size_t kEntriesPerPiece = 4096;

// Fills `buffer` with the next `size` bytes of the database, or returns
// false with `err` set.  Running out of bytes is an error.
using ReadNext =
    std::function<bool(unsigned char* buffer, std::size_t size, std::string* err)>;

// Turns the name field's bytes into the name the platform's file calls
// take (on Windows from the ANSI code page into UTF-8), or fails.
using NameConverter =
    std::function<bool(const std::string& stored, std::string* name,
                       std::string* err)>;

struct Rules {
  bool any_type = false;       // take any type and creator, not only DWAK/KERV
  bool windows_names = false;  // also refuse what Windows makes a device or trims
  NameConverter convert_name;  // none: the bytes as they are
  // The name will name a file: it must convert and be a plain file name.
  // A listing and data for standard output need neither.
  bool names_a_file = true;
};

struct Database {
  std::string name;       // the name field up to its zero, as stored
  std::string file_name;  // the same, converted for the file calls
  // The name fills the field but for less than one more character of up
  // to four bytes (28 bytes or more): pdbwrap may have cut a longer name
  // back to a whole character there.
  bool name_may_be_cut = false;
  std::string type;     // 4 bytes each, as stored
  std::string creator;
  std::uint32_t record_count = 0;
  // The joined records: from the first record's offset to the end of the
  // file, since each record runs up to the next one's offset.
  std::uint64_t data_offset = 0;
  std::uint64_t data_size = 0;
};

// Reads the header and the record list of a database of `file_size` bytes
// through `read` and checks them.  On failure `reason` says what is wrong
// (or why the bytes could not be read, when `read` failed: then
// `read_failed`, if given, is set).
bool read_database(const ReadNext& read, std::uint64_t file_size,
                   const Rules& rules, Database* database, std::string* reason,
                   bool* read_failed = nullptr);

// The same over bytes in memory.
bool read_database_image(const unsigned char* data, std::size_t size,
                         const Rules& rules, Database* database,
                         std::string* reason);

// Whether `name` may name a file in the output folder: non-empty, no folder
// part, no control character (holds_control_character()), not hidden, and
// under Windows rules no device and nothing Windows would trim or refuse.
// `reason` says why not.
bool plain_file_name(const std::string& name, bool windows_rules,
                     std::string* reason);

}  // namespace pdb

#endif  // PDBWRAP_PDB_READER_H_
