#include "pdb/reader.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "text/escape.h"

namespace pdb {

namespace {

std::string number(std::uint64_t value) { return std::to_string(value); }

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Names that Windows opens as a device in any folder, with or without an
// extension: the base before the first dot, trailing spaces dropped.
bool windows_device(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = ascii_upper(c);
  static const char* const devices[] = {"CON", "PRN", "AUX", "NUL",
                                        "CONIN$", "CONOUT$"};
  for (const char* device : devices)
    if (base == device) return true;
  if (base.size() >= 4 && (base.compare(0, 3, "COM") == 0 ||
                           base.compare(0, 3, "LPT") == 0)) {
    const std::string digit = base.substr(3);
    // 0-9, and the superscripts 1, 2, 3 (in UTF-8), which Windows also
    // takes for a port.
    if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
    if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3")
      return true;
  }
  return false;
}

// Bytes of a code page that did not read: each one outside printable ASCII
// as "\xNN", since a message is UTF-8 and they are not.
std::string escaped_bytes(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool printable_ascii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// How many of the rules that the header of every database keeps, whatever
// wrote it, `header` breaks, in a file of `file_size` bytes.  A database
// with a fault breaks one, and is told that fault; a header that breaks
// two or more was never a database's (a picture or a text renamed, or
// noise).
int rules_broken(const unsigned char* header, std::uint64_t file_size) {
  int broken = 0;
  // A name of one byte or more ended by a zero, with no ASCII control in
  // it (bytes past 0x7F are a code page's characters).
  const unsigned char* end = header + kNameFieldSize;
  const unsigned char* zero = std::find(header, end, 0);
  if (zero == header || zero == end ||
      !std::all_of(header, zero,
                   [](unsigned char c) { return c >= 0x20 && c != 0x7F; }))
    ++broken;
  // A type and a creator of four printable characters each.
  if (!std::all_of(header + kTypeOffset, header + kCreatorOffset + 4,
                   printable_ascii))
    ++broken;
  // A file holds its one record list whole.
  if (read_big_endian32(header + kNextListOffset) != 0) ++broken;
  const std::uint64_t list_end =
      kHeaderSize +
      std::uint64_t{kRecordEntrySize} * read_big_endian16(header + kCountOffset);
  if (list_end > file_size) {
    ++broken;
  } else {
    // The application and sort info blocks, where there are any, lie
    // after the list and in the file.  (A file cut short puts them past
    // its end as it does the list: counted once, above.)
    for (std::size_t field : {kAppInfoOffset, kSortInfoOffset}) {
      const std::uint64_t offset = read_big_endian32(header + field);
      if (offset != 0 && (offset < list_end || offset > file_size)) {
        ++broken;
        break;
      }
    }
  }
  return broken;
}

}  // namespace

bool plain_file_name(const std::string& name, bool windows_rules,
                     std::string* reason) {
  const std::string quoted = "the name \"" + name + "\" ";
  if (name.empty()) {
    *reason = "the name field is empty";
    return false;
  }
  if (holds_control_character(name)) {
    *reason = quoted + "holds a control character";
    return false;
  }
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c == ':') {
      *reason = quoted + "holds '" + static_cast<char>(c) +
                "', which would make it a path";
      return false;
    }
  }
  if (name == "." || name == "..") {
    *reason = quoted + "names a folder";
    return false;
  }
  if (name[0] == '.') {
    *reason = quoted + "begins with a dot";
    return false;
  }
  if (windows_rules) {
    if (name.find_first_of("<>\"|?*") != std::string::npos) {
      *reason = quoted + "holds a character Windows does not allow in a name";
      return false;
    }
    if (name.back() == '.' || name.back() == ' ') {
      *reason = quoted + "ends in a dot or a space, which Windows drops";
      return false;
    }
    if (windows_device(name)) {
      *reason = quoted + "is a device on Windows";
      return false;
    }
  }
  return true;
}

namespace {

// Takes the name from the name field of `header` into `db`, converted for
// the file calls, and checks it.
bool read_name(const unsigned char* header, const Rules& rules, Database* db,
               std::string* reason) {
  const unsigned char* zero =
      std::find(header, header + kNameFieldSize, static_cast<unsigned char>(0));
  if (zero == header + kNameFieldSize) {
    *reason = "the name field has no terminating zero";
    return false;
  }
  db->name.assign(reinterpret_cast<const char*>(header),
                  static_cast<std::size_t>(zero - header));
  db->name_may_be_cut = db->name.size() >= kShortestCutName;
  if (db->name.empty()) {
    *reason = "the name field is empty";
    return false;
  }
  db->file_name = db->name;
  if (rules.convert_name) {
    std::string why;
    if (!rules.convert_name(db->name, &db->file_name, &why)) {
      // Messages are UTF-8, and these bytes are not a name in it.
      if (rules.names_a_file) {
        *reason = "the name \"" + escaped_bytes(db->name) + "\" " + why;
        return false;
      }
      db->file_name = db->name;  // shown as the bytes they are
    }
  }
  // The converted name is the one checked: it is the one the file calls see.
  return !rules.names_a_file ||
         plain_file_name(db->file_name, rules.windows_names, reason);
}

// Takes the type and creator of `header` into `db`, and checks that it is a
// record database of one list, of a kind `rules` take.
bool read_kind(const unsigned char* header, const Rules& rules, Database* db,
               std::string* reason) {
  db->type.assign(reinterpret_cast<const char*>(header + kTypeOffset), 4);
  db->creator.assign(reinterpret_cast<const char*>(header + kCreatorOffset),
                     4);
  if (!rules.any_type &&
      (db->type != kDatabaseType || db->creator != kDatabaseCreator)) {
    *reason = "type \"" + db->type + "\" and creator \"" + db->creator +
              "\", not " + kDatabaseType + " and " + kDatabaseCreator +
              " (--any-type takes it)";
    return false;
  }
  if (read_big_endian16(header + kAttributesOffset) & kResourceAttribute) {
    *reason = "a resource database, not a record database";
    return false;
  }
  if (read_big_endian32(header + kNextListOffset) != 0) {
    *reason = "the record list goes on in a second list, which is not read";
    return false;
  }
  return true;
}

// Reads the record list of `db->record_count` entries through `read`, a
// piece at a time, and checks that each record starts after the list, in
// the file and not before the one ahead of it; sets where the joined
// records lie.
bool read_record_list(const ReadNext& read, std::uint64_t file_size,
                      Database* db, std::string* reason, bool* read_failed) {
  const std::uint64_t list_end =
      kHeaderSize + std::uint64_t{kRecordEntrySize} * db->record_count;
  if (list_end > file_size) {
    *reason = "the list of " + number(db->record_count) +
              " records runs past the end of the file (" +
              number(file_size) + " bytes)";
    return false;
  }
  std::vector<unsigned char> piece(
      kRecordEntrySize *
      std::min<std::size_t>(db->record_count, kEntriesPerPiece));
  std::uint64_t previous = 0;
  for (std::uint32_t k = 0; k < db->record_count;) {
    const std::size_t n =
        std::min<std::size_t>(db->record_count - k, kEntriesPerPiece);
    if (!read(piece.data(), n * kRecordEntrySize, reason)) {
      *read_failed = true;
      return false;
    }
    for (std::size_t i = 0; i < n; ++i, ++k) {
      const std::uint64_t offset =
          read_big_endian32(piece.data() + i * kRecordEntrySize);
      const std::string record =
          "record " + number(k) + " starts at " + number(offset) + ", ";
      if (offset < list_end) {
        *reason = record + "inside the header and record list (they end at " +
                  number(list_end) + ")";
        return false;
      }
      if (offset > file_size) {
        *reason = record + "past the end of the file (" + number(file_size) +
                  " bytes)";
        return false;
      }
      if (k > 0 && offset < previous) {
        *reason = record + "before record " + number(k - 1) + " (at " +
                  number(previous) + ")";
        return false;
      }
      if (k == 0) db->data_offset = offset;
      previous = offset;
    }
  }
  // No records: nothing to join, whatever follows the header.
  if (db->record_count == 0) db->data_offset = file_size;
  db->data_size = file_size - db->data_offset;
  return true;
}

}  // namespace

bool read_database(const ReadNext& read, std::uint64_t file_size,
                   const Rules& rules, Database* database, std::string* reason,
                   bool* read_failed) {
  bool ignored;
  if (read_failed == nullptr) read_failed = &ignored;
  *read_failed = false;
  if (file_size < kHeaderSize) {
    *reason = "shorter than a database header (" + number(file_size) +
              " bytes, a header has " + number(kHeaderSize) + ")";
    return false;
  }
  unsigned char header[kHeaderSize];
  if (!read(header, sizeof header, reason)) {
    *read_failed = true;
    return false;
  }
  // The type and creator of this kind tell a database of this kind,
  // however damaged.
  if (!of_this_kind(header, sizeof header) &&
      rules_broken(header, file_size) >= 2) {
    *reason = "not a Palm database";
    return false;
  }
  Database db;
  if (!read_name(header, rules, &db, reason) ||
      !read_kind(header, rules, &db, reason))
    return false;
  db.record_count = read_big_endian16(header + kCountOffset);
  if (!read_record_list(read, file_size, &db, reason, read_failed))
    return false;
  *database = std::move(db);
  return true;
}

bool read_database_image(const unsigned char* data, std::size_t size,
                         const Rules& rules, Database* database,
                         std::string* reason) {
  std::size_t position = 0;
  const ReadNext read = [&](unsigned char* buffer, std::size_t count,
                            std::string* err) {
    if (count > size - position) {
      *err = "ends early";
      return false;
    }
    std::copy(data + position, data + position + count, buffer);
    position += count;
    return true;
  };
  return read_database(read, size, rules, database, reason);
}

}  // namespace pdb
