#include "database/database.h"

#include <cstring>

#include "common/copy.h"
#include "core/ledger.h"
#include "platform/code_page.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/output.h"
#include "platform/source.h"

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

std::uint16_t to_big_endian16(std::uint16_t value) {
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

std::uint32_t record_count(std::uint32_t source_size) {
  return source_size / kRecordDataSize + 1;
}

std::uint32_t data_offset(std::uint32_t record_count) {
  return kHeaderSize + kRecordEntrySize * record_count;
}

std::uint32_t record_offset(std::uint32_t record_count, std::uint32_t k) {
  return data_offset(record_count) + kRecordDataSize * k;
}

void set_database_name(const char* name) {
  // Zero the whole field: the bytes behind the terminator must not keep
  // an earlier, longer name.  A cut name ends on a whole character.
  std::memset(header_template, 0, kNameFieldSize);
  std::memcpy(header_template, name,
              whole_character_length(name, kNameFieldSize - 1));
}

namespace {

// Holds the header and record list (at most 524,358 bytes), a small source
// whole, or one piece of a copy that the kernel cannot do.
unsigned char buffer[1 << 20];

// Every database this run has put in place, with the source it holds.
Ledger written_this_run({name_identity, stored_name});

std::string failure(const char* name, const std::string& reason) {
  return std::string(name) + ": " + reason;
}

std::string changed(const char* source_name) {
  return failure(source_name, "changed while being read; nothing written");
}

// Lays out the header and the record list in `buffer`; returns their size.
std::size_t lay_out_head(std::uint32_t count) {
  std::memcpy(buffer, header_template, kTemplateSize);
  const std::uint16_t nrec =
      to_big_endian16(static_cast<std::uint16_t>(count & 0xFFFF));
  std::memcpy(buffer + kTemplateSize, &nrec, sizeof nrec);
  unsigned char* entry = buffer + kHeaderSize;
  for (std::uint32_t k = 0; k < count; ++k, entry += kRecordEntrySize) {
    const std::uint32_t offset = to_big_endian32(record_offset(count, k));
    std::memcpy(entry, &offset, sizeof offset);
    std::memset(entry + 4, 0, kRecordEntrySize - 4);  // attributes, unique ID
  }
  return data_offset(count);
}

// Reads the whole source, `size` bytes, into `to`, which has room for one
// byte more.  Asking for that byte too shows the end of the file in the
// same read: one that stops short of it met the end, which spares a read
// of nothing after it.  (Growth after that read changes the stamp.)
bool read_whole_source(FileHandle source, unsigned char* to, std::size_t size,
                       const char* source_name, std::string* err) {
  std::string reason;
  std::size_t got = 0;
  do {
    std::int64_t n = read_file(source, to + got, size + 1 - got, &reason);
    if (n < 0) {
      *err = failure(source_name, reason);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  } while (got < size);
  if (got != size) {
    *err = changed(source_name);
    return false;
  }
  return true;
}

// Copies exactly `size` bytes of the source after the head that `buffer`
// holds, and makes sure the source ends there.
bool copy_source(FileHandle source, FileHandle file, std::size_t head,
                 std::uint32_t size, const char* source_name,
                 const char* output_name, std::string* err) {
  std::string reason;
  if (size < sizeof buffer - head) {
    // Small enough to go out with the head in a single write.
    if (!read_whole_source(source, buffer + head, size, source_name, err))
      return false;
    if (!write_file(file, buffer, head + size, &reason)) {
      *err = failure(output_name, reason);
      return false;
    }
    return true;
  }
  if (!write_file(file, buffer, head, &reason)) {
    *err = failure(output_name, reason);
    return false;
  }
  bool source_failed = false;
  switch (copy_exactly(source, file, size, buffer, sizeof buffer,
                       &source_failed, &reason)) {
    case CopyResult::kDone:
      break;
    case CopyResult::kEndedEarly:
      *err = changed(source_name);
      return false;
    case CopyResult::kFailed:
      *err = failure(source_failed ? source_name : output_name, reason);
      return false;
  }
  unsigned char extra;
  std::int64_t n = read_file(source, &extra, 1, &reason);
  if (n < 0) {
    *err = failure(source_name, reason);
    return false;
  }
  if (n > 0) {
    *err = changed(source_name);
    return false;
  }
  return true;
}

// Gives the finished output the name `output_name`, replacing a database
// left there by an earlier run but never one that this run wrote.  The
// output is gone afterwards, placed or removed.
bool put_in_place(Output* output, const char* source_name,
                  const char* output_name, std::string* err) {
  std::string reason;
  switch (place_output(output, output_name, &reason)) {
    case PlaceResult::kDone:
      return true;
    case PlaceResult::kFailed:
      *err = failure(output_name, reason);
      drop_output(output, err);
      return false;
    case PlaceResult::kTargetExists:
      break;
  }
  // Neither this run's database nor, through its 8.3 alias, another file.
  std::string refusal;
  if (const std::string* earlier =
          written_this_run.find(output_name, &reason)) {
    refusal = std::string(output_name) + " was written from " + *earlier +
              " in this run; kept it, wrote nothing";
  } else if (reason.empty()) {
    const std::string long_name =
        written_this_run.aliased_long_name(output_name, &reason);
    if (!long_name.empty())
      refusal = std::string(output_name) + " is the short name of " +
                long_name + "; kept it";
  }
  if (!refusal.empty() || !reason.empty()) {
    *err = refusal.empty() ? failure(output_name, reason)
                           : failure(source_name, refusal);
    drop_output(output, err);
    return false;
  }
  if (!replace_with_output(output, output_name, &reason)) {
    *err = failure(output_name, reason);
    return false;
  }
  return true;
}

}  // namespace

bool write_database(std::uint32_t source_size, const char* source_name,
                    const char* output_name, std::string* err) {
  std::string reason;
  FileHandle source;
  FileStamp before;
  // The source first: when it cannot be read, no file is created at all.
  if (!open_source(source_name, &source, &before, &reason)) {
    *err = failure(source_name, reason);
    return false;
  }
  if (before.size != source_size) {
    close_file(source, &reason);
    *err = changed(source_name);
    return false;
  }
  const std::uint32_t count = record_count(source_size);
  Output* output;
  FileHandle file;
  if (!create_output(std::uint64_t{data_offset(count)} + source_size, &output,
                     &file, &reason)) {
    close_file(source, &reason);
    *err = failure(output_name, reason);
    return false;
  }
  bool ok = copy_source(source, file, lay_out_head(count), source_size,
                        source_name, output_name, err);
  // Rewritten in place at the same size: only the times tell.
  FileStamp after;
  if (ok && !file_stamp(source, &after, &reason)) {
    *err = failure(source_name, reason);
    ok = false;
  } else if (ok && after != before) {
    *err = changed(source_name);
    ok = false;
  }
  close_file(source, &reason);  // read only: its close loses nothing
  FileId id;
  if (ok && !output_identity(output, &id, &reason)) {
    *err = failure(output_name, reason);
    ok = false;
  }
  if (!ok) {
    drop_output(output, err);
    return false;
  }
  if (!put_in_place(output, source_name, output_name, err)) return false;
  written_this_run.note(output_name, id, source_name);
  return true;
}
